// The switch key's spelling in the configuration file.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "lumaret/engine/config_file.h"

namespace lumaret::engine {
namespace {

// A lowercase name and the keysym it stands for. Both directions search this table from the start,
// so if two names shared a keysym, the writer would always give the first.
struct NamedKey {
  std::string_view name;
  std::uint32_t keysym;
};

// Keys named by their keysym names; letters and digits stand for themselves.
constexpr NamedKey NAMED_KEYS[] = {
    {"space", ' '},        {"comma", ','},      {"period", '.'}, {"slash", '/'},  {"semicolon", ';'},
    {"apostrophe", '\''},  {"grave", '`'},      {"minus", '-'},  {"equal", '='},  {"bracketleft", '['},
    {"bracketright", ']'}, {"backslash", '\\'}, {"f1", 0xffbe},  {"f2", 0xffbf},  {"f3", 0xffc0},
    {"f4", 0xffc1},        {"f5", 0xffc2},      {"f6", 0xffc3},  {"f7", 0xffc4},  {"f8", 0xffc5},
    {"f9", 0xffc6},        {"f10", 0xffc7},     {"f11", 0xffc8}, {"f12", 0xffc9},
};

// Copies the text and lowers it byte by byte. Each byte goes to std::tolower as unsigned char,
// because a negative char value would be undefined there.
std::string lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Expects lowercase input. A single letter a–z or a digit is its own keysym ("z" gives 122).
// Anything else must match a table name exactly, so "Z" or "," give nothing.
std::optional<std::uint32_t> keysym_of(std::string_view name) {
  if (name.size() == 1 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9')))
    return static_cast<std::uint32_t>(name[0]);
  for (const NamedKey& k : NAMED_KEYS) {
    if (k.name == name) return k.keysym;
  }
  return std::nullopt;
}

}  // namespace

// Lowercases once, then walks the '+'-separated parts. Each part before the last must be a
// modifier not yet seen, in any order, and the last part must be a key. "Shift+Ctrl+Z" becomes
// "shift+ctrl+z", sets shift and ctrl, then reads 'z'. Spaces are not trimmed, so "ctrl + space"
// fails on "ctrl ".
std::optional<SwitchKey> parse_switch_key(std::string_view text) {
  const std::string lower = lowercase(text);
  SwitchKey key;
  std::string_view rest = lower;
  while (true) {
    const std::size_t plus = rest.find('+');
    // With no '+' left, substr(0, npos) yields the whole remainder, which is the key part.
    const std::string_view part = rest.substr(0, plus);
    if (plus == std::string_view::npos) {
      const std::optional<std::uint32_t> keysym = keysym_of(part);
      // Shift alone does not count, so "shift+a" and a bare "comma" are refused. An empty last
      // part, as in "alt+", finds no keysym.
      if (!keysym || !(key.ctrl || key.alt || key.super)) return std::nullopt;
      key.keysym = *keysym;
      return key;
    }
    bool* flag = part == "ctrl"    ? &key.ctrl
                 : part == "alt"   ? &key.alt
                 : part == "shift" ? &key.shift
                 : part == "super" ? &key.super
                                   : nullptr;
    if (flag == nullptr || *flag) return std::nullopt;  // not a modifier, or one named twice
    *flag = true;
    // Skips the '+' itself. In "alt+comma+space" the next part, "comma", is not a modifier and is
    // refused at the check above.
    rest.remove_prefix(plus + 1);
  }
}

// Writes the held modifiers in the fixed order ctrl, alt, shift, super, whatever order the file
// used. The key follows as a letter or digit or by its table name, so ctrl with shift and 'z'
// gives "ctrl+shift+z".
std::string spell_switch_key(const SwitchKey& key) {
  std::string out;
  for (const auto& [held, name] : std::array<std::pair<bool, std::string_view>, 4>{
           {{key.ctrl, "ctrl"}, {key.alt, "alt"}, {key.shift, "shift"}, {key.super, "super"}}}) {
    if (held) out.append(name).append("+");
  }
  if ((key.keysym >= 'a' && key.keysym <= 'z') || (key.keysym >= '0' && key.keysym <= '9')) {
    out += static_cast<char>(key.keysym);
    return out;
  }
  for (const NamedKey& k : NAMED_KEYS) {
    if (k.keysym == key.keysym) return out.append(k.name);
  }
  // Only a combination built outside the reader gets here.
  return out + "comma";
}

}  // namespace lumaret::engine
