// The configuration file's text: what the reader accepts and gives, what it refuses and why, and the exact
// layout the writer produces.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lumaret/engine/config_file.h"
#include "lumaret/testing/print_config.h"

namespace lumaret::engine {
namespace {

// The built-in profile map, which the reader lays under a file's own profiles whenever the file
// has an app_profiles member.
const AppProfiles& builtins() {
  return app_profile_data().profiles;
}

// A profile with only the fields a case names set.
template <typename Set>
AppProfile profile(Set set) {
  // Starting from a default AppProfile means the reader's output compares equal only if it leaves
  // every unnamed field at its default.
  AppProfile p;
  set(p);
  return p;
}

// Sets all twelve profile fields, with edit_previous_word left null so a null slot is exercised
// too. The array-form case lists exactly these values in this order, so the two must change
// together.
AppProfile every_profile_field() {
  return profile([](AppProfile& p) {
    p.output_mode = OutputMode::Replace;
    p.backspace_delay_ms = 1;
    p.delay_per_char_ms = 2;
    p.wait_ack = true;
    p.edit_previous_word = std::nullopt;
    p.restore_after_space = false;
    p.vietnamese = true;
    p.input_method = "vni";
    p.tone_style = ToneStyle::Old;
    p.spell_check = false;
    p.charset = "utf-8";
    p.english_restore = true;
  });
}

// What a file with an empty object gives: the defaults, but no profiles at all.
Config without_profiles() {
  Config config = Config::defaults();
  // A file without an app_profiles member gives no profiles at all. Only when the member is
  // present, even as {}, does the reader add the built-in ones, as the accepted-text cases show.
  config.app_profiles.clear();
  return config;
}

// The error text for a refused configuration; empty (and a failure) when it was accepted.
std::string error_of(std::string_view text) {
  // Empty means accepted, so a starts_with check against a non-empty expected error also fails
  // when a text was wrongly accepted.
  const std::variant<Config, ConfigError> read = read_config(text);
  if (const ConfigError* error = std::get_if<ConfigError>(&read)) return error->message;
  return {};
}

// Every field is set explicitly, so changing any default fails here, and so does a new field whose
// value in Config::defaults differs from a plain Config.
TEST(ConfigDefaults, AreTheDocumentedValuesWithTheBuiltInProfiles) {
  Config expected;
  expected.input_method = "telex";
  expected.tone_style = ToneStyle::New;
  expected.spell_check = true;
  expected.w_as_u = false;
  expected.bracket_keys = false;
  expected.quick_telex = false;
  expected.allow_coda_k = false;
  expected.macro_enabled = true;
  expected.macro_digits = false;
  expected.macro_undo = true;
  expected.macro_in_off_mode = false;
  expected.auto_capitalize = false;
  expected.default_vietnamese = true;
  expected.edit_previous_word = true;
  expected.app_profiles = builtins();
  expected.restore_after_space = true;
  expected.smart_caps = false;
  expected.unicode_form = UnicodeForm::Nfc;
  expected.schema_version = 1;
  expected.english_restore = true;
  // The switch key defaults to Alt plus comma, spelled "alt+comma" in the file.
  expected.switch_key = SwitchKey{.alt = true, .keysym = ','};
  expected.output_mode = OutputMode::Preedit;
  EXPECT_EQ(Config::defaults(), expected);
  // The same 27 built-in profiles that the profile-data test lists.
  EXPECT_EQ(Config::defaults().app_profiles.size(), 27u);
}

// Each case applies its change to without_profiles(), and the result must equal the reader's
// Config exactly, so any field the reader sets unasked fails the case.
TEST(ReadConfig, AcceptedTextsGiveTheseRecords) {
  const struct {
    const char* name;
    std::string_view text;
    // A captureless lambda converts to this function pointer, which lets all cases share one array
    // type.
    void (*change)(Config&);  // applied to the defaults without profiles
  } cases[] = {
      {"an empty object", "{}", [](Config&) {}},
      {"white space around, several blank lines after", " \t\r\n{ \n }\n\n\n\n", [](Config&) {}},
      {"an empty profile map gives the built-in profiles", R"({"app_profiles": {}})",
       [](Config& c) { c.app_profiles = builtins(); }},
      {"a profile for a new application comes on top of the built-in ones",
       R"({"app_profiles": {"gedit": {"wait_ack": true}}})",
       [](Config& c) {
         // An id absent from the built-ins is added beside them, with only wait_ack set.
         c.app_profiles = builtins();
         c.app_profiles["gedit"].wait_ack = true;
       }},
      {"an entry for a built-in application replaces its profile whole",
       R"({"app_profiles": {"firefox": {"wait_ack": true}}})",
       [](Config& c) {
         c.app_profiles = builtins();
         // A file entry replaces the built-in firefox profile whole: its pre-edit output and other
         // built-in settings are gone, not merged field by field.
         c.app_profiles["firefox"] = profile([](AppProfile& p) { p.wait_ack = true; });
       }},
      {"profile keys are normalised: Firefox is the built-in firefox, replaced",
       R"({"app_profiles": {"Firefox": {}}})",
       [](Config& c) {
         c.app_profiles = builtins();
         // "Firefox" normalises to "firefox", so it replaces the built-in entry instead of
         // standing beside it as a second key.
         c.app_profiles["firefox"] = AppProfile{};
       }},
      {"application ids are read as the focused application's id is matched",
       R"({"app_modes": {"org.gnome.TextEditor": false, "kitty": true},
           "excluded_apps": ["/usr/bin/Foot", "C:\\Games\\Game.exe", "/usr/bin/Foot"],
           "app_profiles": {"org.mozilla.firefox": {"wait_ack": true}, "google-chrome": {}}})",
       [](Config& c) {
         // Keys in app_modes and excluded_apps are normalised like the focused application's id:
         // "org.gnome.TextEditor" becomes "texteditor", and "C:\Games\Game.exe" becomes "game".
         c.app_modes = {{"texteditor", false}, {"kitty", true}};
         // The repeated "/usr/bin/Foot" stays twice, in order. Only two different spellings of one
         // application are refused, as the position test shows.
         c.excluded_apps = {"foot", "game", "foot"};
         c.app_profiles = builtins();
         c.app_profiles["firefox"] = profile([](AppProfile& p) { p.wait_ack = true; });
         // "google-chrome" is an alias of "chrome", so the empty profile replaces the built-in
         // chrome one.
         c.app_profiles["chrome"] = AppProfile{};
       }},
      {"the same spelling twice is an ordinary repeat", R"({"app_modes": {"Kitty": false, "Kitty": true}})",
       [](Config& c) {
         // Both keys are spelled "Kitty", so the second value wins. "kitty" and "Kitty" together
         // would be an error instead.
         c.app_modes = {{"kitty", true}};
       }},
      {"a typing method name in capitals is kept as written", R"({"input_method": "VNI"})",
       [](Config& c) { c.input_method = "VNI"; }},
      {"the exact spellings of the enumerations",
       R"({"tone_style": "old", "unicode_form": "NFD",
           "app_profiles": {"x": {"output_mode": "replace", "tone_style": "new"}}})",
       [](Config& c) {
         // Enumerations take only these exact spellings: lowercase for tone style and output mode,
         // capitals for the normalisation form.
         c.tone_style = ToneStyle::Old;
         c.unicode_form = UnicodeForm::Nfd;
         c.app_profiles = builtins();
         c.app_profiles["x"] = profile([](AppProfile& p) {
           p.output_mode = OutputMode::Replace;
           p.tone_style = ToneStyle::New;
         });
       }},
      {"a schema version of 7", R"({"schema_version": 7})", [](Config& c) { c.schema_version = 7; }},
      {"words committed as typed everywhere", R"({"output_mode": "replace"})",
       [](Config& c) { c.output_mode = OutputMode::Replace; }},
      {"English words composed", R"({"english_restore": false})",
       [](Config& c) { c.english_restore = false; }},
      {"English words composed in one application", R"({"app_profiles": {"x": {"english_restore": false}}})",
       [](Config& c) {
         // english_restore is also a profile field, so one application can turn it off while the
         // global value keeps its default of true.
         c.app_profiles = builtins();
         c.app_profiles["x"] = profile([](AppProfile& p) { p.english_restore = false; });
       }},
      {"the smallest schema version", R"({"schema_version": 0})", [](Config& c) { c.schema_version = 0; }},
      {"the largest schema version", R"({"schema_version": 4294967295})",
       [](Config& c) { c.schema_version = 4294967295u; }},
      {"null for optional profile fields is the same as leaving them out",
       R"({"app_profiles": {"x": {"output_mode": null, "vietnamese": null, "charset": null}}})",
       [](Config& c) {
         // null for an optional profile field is the same as leaving it out, so x is a default
         // profile. null for a non-optional field such as wait_ack is refused in the next test.
         c.app_profiles = builtins();
         c.app_profiles["x"] = AppProfile{};
       }},
      {"the same name twice in a map keeps the second value", R"({"macros": {"ko": "không", "ko": "khong"}})",
       [](Config& c) {
         // Inside a map such as macros, a repeated name is not an error: the later value replaces
         // the earlier one.
         c.macros = {{"ko", "khong"}};
       }},
      {"the same name twice in the profile map keeps the second profile whole",
       R"({"app_profiles": {"x": {"wait_ack": true}, "x": {"backspace_delay_ms": 3}}})",
       [](Config& c) {
         c.app_profiles = builtins();
         // The second "x" replaces the first whole, so the first entry's wait_ack is lost, not
         // merged.
         c.app_profiles["x"] = profile([](AppProfile& p) { p.backspace_delay_ms = 3; });
       }},
      {"unknown members are skipped whatever their value, even twice",
       R"({"future": {"a": [1, {"b": null}], "c": "d"}, "spell_check": false, "future": -1.5e10,
           "Spell_check": "x", "more": [[[]]], "last": null})",
       [](Config& c) { c.spell_check = false; }},
      {"unknown members inside a profile are skipped",
       R"({"app_profiles": {"x": {"colour": [1, 2], "wait_ack": true, "colour": {}}}})",
       [](Config& c) {
         c.app_profiles = builtins();
         // "colour" appears twice inside the profile without a duplicate-field error, because only
         // known field names are checked for repeats.
         c.app_profiles["x"] = profile([](AppProfile& p) { p.wait_ack = true; });
       }},
      {"the lists and maps",
       R"({"excluded_apps": ["b", "a", "b"], "app_modes": {"kitty": false, "code": true}})",
       [](Config& c) {
         c.excluded_apps = {"b", "a", "b"};
         // The list keeps the order of the text and its repeated "b".
         c.app_modes = {{"kitty", false}, {"code", true}};
       }},
      {"escapes in strings", R"({"macros": {"a\u00e9\n\t\"\\\/": "\ud83d\ude00\u0001"}})",
       [](Config& c) {
         c.macros = {{"a\u00e9\n\t\"\\/", "\U0001F600\x01"}};
       }},
      {"a profile given as an array of its fields",
       R"({"app_profiles": {"x": ["replace", 1, 2, true, null, false, true, "vni", "old", false, "utf-8",
           true]}})",
       [](Config& c) {
         c.app_profiles = builtins();
         // The array gives the twelve profile fields by position, null included, and reads as the
         // same profile the object form with those fields would give.
         c.app_profiles["x"] = every_profile_field();
       }},
  };
  // ADD_FAILURE with continue lets the remaining cases run and keeps std::get from being reached
  // on an error.
  for (const auto& c : cases) {
    Config expected = without_profiles();
    c.change(expected);
    const std::variant<Config, ConfigError> read = read_config(c.text);
    if (const ConfigError* error = std::get_if<ConfigError>(&read)) {
      ADD_FAILURE() << c.name << ": refused with " << error->message;
      continue;
    }
    EXPECT_EQ(std::get<Config>(read), expected) << c.name;
  }
}

// Each message must start with the given text, end with " at line L column C" and hold no line
// feed, so it fits on one log line.
TEST(ReadConfig, RefusedTextsSayWhy) {
  const struct {
    const char* name;
    std::string_view text;
    std::string_view error_start;
  } cases[] = {
      // Enumerations are spelled exactly.
      {"tone style with a capital letter", R"({"tone_style": "Old"})", "unknown variant `Old`, expected "},
      {"normalisation form in lower case", R"({"unicode_form": "nfc"})", "unknown variant `nfc`, expected "},
      {"output mode null outside a profile", R"({"output_mode": null})", "invalid type: null, expected "},
      {"output mode with a capital letter", R"({"app_profiles": {"x": {"output_mode": "Preedit"}}})",
       "unknown variant `Preedit`, expected "},
      {"tone style in a profile", R"({"app_profiles": {"x": {"tone_style": ""}}})",
       "unknown variant ``, expected "},
      {"an enumeration given as a number", R"({"tone_style": 1})", "invalid type: integer `1`"},
      // Unsigned 32-bit integers, and nothing else.
      {"a negative schema version", R"({"schema_version": -1})", "invalid value: integer `-1`"},
      {"minus zero", R"({"schema_version": -0})", "invalid value: integer `-0`"},
      {"a fractional schema version", R"({"schema_version": 1.5})", "invalid type: floating point `1.5`"},
      {"a whole number written with a fraction", R"({"schema_version": 7.0})",
       "invalid type: floating point"},
      {"a whole number written with an exponent", R"({"schema_version": 1e3})",
       "invalid type: floating point"},
      {"one past the largest", R"({"schema_version": 4294967296})", "invalid value: integer `4294967296`"},
      {"too large for 64 bits", R"({"schema_version": 18446744073709551616})",
       "invalid type: floating point"},
      {"a number too large for any type", R"({"schema_version": 1e400})", "number overflow"},
      {"a number as a string", R"({"schema_version": "7"})", "invalid type: string \"7\""},
      {"a delay that is negative", R"({"app_profiles": {"x": {"backspace_delay_ms": -3}}})",
       "invalid value: integer `-3`"},
      // Other types.
      {"null for a profile boolean", R"({"app_profiles": {"x": {"wait_ack": null}}})",
       "invalid type: null, expected a boolean"},
      {"null for a configuration boolean", R"({"spell_check": null})", "invalid type: null"},
      {"null for a text", R"({"input_method": null})", "invalid type: null"},
      {"null for the profile map", R"({"app_profiles": null})", "invalid type: null"},
      {"null for a list", R"({"excluded_apps": null})", "invalid type: null"},
      {"a boolean written as a string", R"({"spell_check": "true"})", "invalid type: string \"true\""},
      {"a boolean written as a number", R"({"spell_check": 1})", "invalid type: integer `1`"},
      {"a map value of the wrong type", R"({"macros": {"a": 1}})", "invalid type: integer `1`"},
      {"a remembered state of the wrong type", R"({"app_modes": {"a": "on"}})", "invalid type: string"},
      {"a list element of the wrong type", R"({"excluded_apps": ["a", false]})",
       "invalid type: boolean `false`"},
      {"a list given as a map", R"({"excluded_apps": {}})", "invalid type: map"},
      {"a map given as a list", R"({"macros": []})", "invalid type: sequence"},
      {"a boolean given as a map", R"({"spell_check": {}})", "invalid type: map"},
      {"a profile given as a string", R"({"app_profiles": {"x": "preedit"}})", "invalid type: string"},
      {"a string as the whole text", R"("telex")", "invalid type: string \"telex\""},
      {"null as the whole text", "null", "invalid type: null"},
      {"a control character shown escaped", "{\"tone_style\": \"a\\nb\"}", "unknown variant `a\\u000ab`"},
      // Duplicates of known keys.
      {"a key twice at the top", R"({"spell_check": true, "spell_check": true})",
       "duplicate field `spell_check`"},
      {"the profile map twice", R"({"app_profiles": {}, "app_profiles": {}})",
       "duplicate field `app_profiles`"},
      {"a key twice in a profile", R"({"app_profiles": {"x": {"wait_ack": true, "wait_ack": false}}})",
       "duplicate field `wait_ack`"},
      // The configuration is an object; only a profile may be given as an array of its fields.
      {"an empty array", "[]", "invalid type: sequence, expected a configuration object"},
      {"an array of the fields in order", R"(["vni", "old", false])", "invalid type: sequence"},
      {"an array longer than the record",
       R"(["telex", "new", true, false, false, false, false, true, false, true, false, {}, false, [], {}, true,
           true, {}, true, false, "NFC", 1, 0])",
       "invalid type: sequence"},
      // A NUL would cut the text short wherever it is used.
      {"NUL in a macro", R"({"macros": {"ko": "kh\u0000ng"}})", "NUL character in a string"},
      {"NUL in a macro's name", R"({"macros": {"k\u0000": "không"}})", "NUL character in a string"},
      {"NUL in an application id", R"({"excluded_apps": ["a\u0000b"]})", "NUL character in a string"},
      {"NUL in an unknown member", R"({"future": "\u0000"})", "NUL character in a string"},
      {"a profile array longer than the profile", R"({"app_profiles": {"x": [null, 0, 0, false, null, null,
           null, null, null, null, null, null, null]}})",
       "invalid length"},
      // What follows the value.
      {"text after the object", "{} x", "trailing characters"},
      {"a second object", "{}{}", "trailing characters"},
      {"a form feed after the object", "{}\f", "trailing characters"},
      // Not JSON.
      {"a trailing comma", R"({"spell_check": true,})", "syntax error"},
      {"a trailing comma in an array", R"({"excluded_apps": ["a",]})", "syntax error"},
      {"an empty text", "", "syntax error"},
      {"only white space", " \n\t", "syntax error"},
      {"an object left open", "{", "syntax error"},
      {"a comment", "{/* no */}", "syntax error"},
      {"single quotes", "{'spell_check': true}", "syntax error"},
      {"a literal in capitals", R"({"spell_check": True})", "syntax error"},
      {"a leading zero", R"({"schema_version": 01})", "syntax error"},
      {"not a number", R"({"schema_version": NaN})", "syntax error"},
      {"a byte order mark", "\xEF\xBB\xBF{}", "expected value"},
      {"a broken UTF-8 sequence in a string", "{\"input_method\": \"\xFF\"}", "syntax error"},
      {"a surrogate code point escaped alone", R"({"input_method": "\ud800"})", "syntax error"},
      {"a line feed inside a string", "{\"input_method\": \"a\nb\"}", "syntax error"},
      {"an ill-formed value in an unknown member", R"({"future": [1, }})", "syntax error"},
  };
  // The line number is at least 1, while the column may be any number, 0 included.
  const std::regex ends_in_position(".* at line [1-9][0-9]* column [0-9]+");
  for (const auto& c : cases) {
    const std::string error = error_of(c.text);
    EXPECT_TRUE(error.starts_with(c.error_start)) << c.name << ": " << error;
    EXPECT_TRUE(std::regex_match(error, ends_in_position)) << c.name << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.name << ": " << error;
  }
}

// Columns point at the last character read when the error was found: the closing quote of a
// duplicate key or an unknown variant, or the last digit of a number rather than the line feed
// after it. In `  "schema_version": -1` that is the '1' in column 22. For two spellings of one
// application, the column is the closing quote of the second spelling, such as column 58 for
// "texteditor".
TEST(ReadConfig, ErrorsNameTheLineAndColumnWhereTheyWereFound) {
  const struct {
    const char* name;
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"a duplicate found on line 3, just after the key",
       "{\n  \"spell_check\": true,\n  \"spell_check\": false\n}",
       "duplicate field `spell_check` at line 3 column 15"},
      {"an unknown variant on line 3, just after the string",
       "{\n  \"app_profiles\": {\n    \"x\": {\"tone_style\": \"NEW\"}\n  }\n}",
       "unknown variant `NEW`, expected `old` or `new` at line 3 column 29"},
      {"a number ended by a line feed is placed before it", "{\n  \"schema_version\": -1\n}",
       "invalid value: integer `-1`, expected an unsigned 32-bit integer at line 2 column 22"},
      {"a number at the very end", "7",
       "invalid type: integer `7`, expected a configuration object at line 1 column 1"},
      {"a syntax error on line 3", "{\n  \"a\": 1,\n  \"b\" 2\n}",
       "syntax error while parsing object separator - unexpected number literal; expected ':' at line 3 "
       "column 7"},
      {"trailing characters after blank lines", "{}\n\n  x", "trailing characters at line 3 column 3"},
      // Enumerations name their accepted spellings.
      {"a normalisation form in lower case", R"({"unicode_form": "nfd"})",
       "unknown variant `nfd`, expected `NFC` or `NFD` at line 1 column 22"},
      {"an output mode with a capital letter", R"({"app_profiles": {"x": {"output_mode": "Replace"}}})",
       "unknown variant `Replace`, expected `preedit` or `replace` at line 1 column 48"},
      // Two spellings of one application: which one applies would be left to chance.
      {"two keys of app_modes for one application", "{\"app_modes\": {\"kitty\": false,\n \"Kitty\": true}}",
       "`kitty` and `Kitty` in app_modes are the same application `kitty` at line 2 column 8"},
      {"an id and its reverse-domain form in app_profiles",
       R"({"app_profiles": {"org.gnome.TextEditor": {}, "texteditor": {}}})",
       "`org.gnome.TextEditor` and `texteditor` in app_profiles are the same application `texteditor` at "
       "line 1 "
       "column 58"},
      {"two entries of excluded_apps for one application", R"({"excluded_apps": ["foot", "/usr/bin/foot"]})",
       "`foot` and `/usr/bin/foot` in excluded_apps are the same application `foot` at line 1 column 42"},
      {"a line feed is placed at the end of its own line", "{\"input_method\": \"a\nb\"}",
       "syntax error while parsing value - invalid string: control character U+000A (LF) must be escaped to "
       "\\u000A or \\n at line 1 column 20"},
  };
  // Whole messages are compared, so any change to the wording, the listed spellings or the
  // position fails.
  for (const auto& c : cases)
    EXPECT_EQ(error_of(c.text), c.error) << c.name;
}

// What the configuration check reports for a file it accepts: skipped members and typing methods that select
// Telex by accident, each with the place of its opening quote and the known name it is closest to.
TEST(ReadConfig, NotesUnknownKeysAndMethodsWithTheirPlaceAndTheNearestKnownName) {
  using Key = ConfigNotes::UnknownKey;
  using Method = ConfigNotes::UnknownMethod;
  // Each entry holds the line and column of the opening quote, the name as decoded, the path of
  // the enclosing object ("" at the top) and the nearest known name, or "" when nothing is close
  // enough.
  const struct {
    const char* name;
    std::string_view text;
    std::vector<Key> keys;
    std::vector<Method> methods;
  } cases[] = {
      {"a misspelt key", "{\n  \"input_methd\": \"vni\"\n}", {{2, 3, "input_methd", "", "input_method"}}, {}},
      {"a key in the wrong case", R"({"Smart_Caps": true})", {{1, 2, "Smart_Caps", "", "smart_caps"}}, {}},
      {"two letters swapped", R"({"spell_cehck": true})", {{1, 2, "spell_cehck", "", "spell_check"}}, {}},
      {"a key of a newer version, near nothing",
       R"({"colour_theme": {"a": [1]}})",
       {{1, 2, "colour_theme", "", ""}},
       {}},
      {"a misspelt profile key",
       "{\"app_profiles\": {\n  \"Firefox\": {\"wait_ak\": true}}}",
       {{2, 15, "wait_ak", "app_profiles.firefox", "wait_ack"}},
       {}},
      {"an escaped quote inside the key",
       R"({"a\"b": 1, "tone_styl": "old"})",
       {{1, 2, "a\"b", "", ""}, {1, 13, "tone_styl", "", "tone_style"}},
       {}},
      {"a method name in capitals", R"({"input_method": "VNI"})", {}, {{1, 18, "VNI", "", "vni"}}},
      {"a misspelt method in a profile",
       R"({"app_profiles": {"kitty": {"input_method": "telexx"}}})",
       {},
       {{1, 45, "telexx", "app_profiles.kitty", "telex"}}},
      {"a method near nothing", R"({"input_method": "dvorak"})", {}, {{1, 18, "dvorak", "", ""}}},
      {"known names only",
       R"({"input_method": "simple_telex", "app_profiles": {"x": {"input_method": null}}})",
       {},
       {}},
  };
  for (const auto& c : cases) {
    ConfigNotes notes;
    // Passing &notes has the reader fill the notes while it reads. The text must still be
    // accepted, so the notes always describe a valid file.
    const std::variant<Config, ConfigError> read = read_config(c.text, &notes);
    ASSERT_TRUE(std::holds_alternative<Config>(read))
        << c.name << ": " << std::get<ConfigError>(read).message;
    // A profile's path uses the normalised id, so "Firefox" is reported under
    // "app_profiles.firefox". The key a\"b is reported decoded, as a"b.
    EXPECT_EQ(notes.unknown_keys, c.keys) << c.name;
    EXPECT_EQ(notes.unknown_methods, c.methods) << c.name;
  }
}

// Each application id is noted with its section, its spelling and its normalised form, in reading
// order. A repeated spelling is noted once, so the second "kitty" adds no entry.
TEST(ReadConfig, NotesEveryApplicationIdAsWrittenAndAsMatched) {
  ConfigNotes notes;
  const auto read =
      read_config(R"({"app_modes": {"org.gnome.TextEditor": false, "kitty": true, "kitty": false},
      "excluded_apps": ["/usr/bin/Foot"], "app_profiles": {"Google-Chrome-Stable": {}}})",
                  &notes);
  ASSERT_TRUE(std::holds_alternative<Config>(read));
  const std::vector<ConfigNotes::AppId> expected = {
      {"app_modes", "org.gnome.TextEditor", "texteditor"},
      {"app_modes", "kitty", "kitty"},
      {"excluded_apps", "/usr/bin/Foot", "foot"},
      {"app_profiles", "Google-Chrome-Stable", "chrome"},
  };
  EXPECT_EQ(notes.app_ids, expected);
}

// A million levels of nesting inside a skipped member must neither exhaust the stack nor hit a
// depth limit. Arrays and objects are both tried.
TEST(ReadConfig, DeepNestingNeitherOverflowsNorIsRefusedWhenSkipped) {
  constexpr std::size_t DEPTH = 1'000'000;
  const std::string opened(DEPTH, '[');
  const std::string closed(DEPTH, ']');

  const std::variant<Config, ConfigError> skipped = read_config("{\"future\": " + opened + closed + "}");
  ASSERT_TRUE(std::holds_alternative<Config>(skipped)) << std::get<ConfigError>(skipped).message;
  // The skipped member leaves the Config exactly as "{}" would.
  EXPECT_EQ(std::get<Config>(skipped), without_profiles());

  std::string objects;
  for (std::size_t i = 0; i < DEPTH; ++i)
    objects += "{\"a\":";
  objects += "1" + std::string(DEPTH, '}');
  EXPECT_TRUE(std::holds_alternative<Config>(read_config("{\"future\": " + objects + "}")));

  // An unclosed nesting is still a syntax error, and the same nesting as the whole text is refused
  // for its type, not for its depth.
  EXPECT_TRUE(error_of("{\"future\": " + opened).starts_with("syntax error")) << "left open";
  EXPECT_TRUE(error_of(opened + closed).starts_with("invalid type: sequence")) << "as the array form";
}

// deserialize_app_profiles reads a bare profile map and lays the built-ins under it, as an
// app_profiles member of the whole file is read.
TEST(DeserializeAppProfiles, MergesOverTheBuiltInProfiles) {
  const struct {
    const char* name;
    std::string_view text;
    void (*change)(AppProfiles&);  // applied to the built-in profiles
  } cases[] = {
      {"an empty map", "{}", [](AppProfiles&) {}},
      {"a new application", R"({"gedit": {"vietnamese": false}})",
       [](AppProfiles& profiles) {
         // A new id is added with only vietnamese set, and every built-in stays.
         profiles["gedit"] = profile([](AppProfile& p) { p.vietnamese = false; });
       }},
      {"a built-in application, replaced whole", R"( {"kitty": {"charset": "utf-8"}} )",
       [](AppProfiles& profiles) {
         // kitty is replaced whole, so only charset is set in its profile.
         profiles["kitty"] = profile([](AppProfile& p) { p.charset = "utf-8"; });
       }},
      {"an application id normalised", R"({"org.wezfurlong.WezTerm": {}})",
       [](AppProfiles& profiles) { profiles["wezterm"] = AppProfile{}; }},
  };
  for (const auto& c : cases) {
    AppProfiles expected = builtins();
    c.change(expected);
    const std::variant<AppProfiles, ConfigError> read = deserialize_app_profiles(c.text);
    ASSERT_TRUE(std::holds_alternative<AppProfiles>(read))
        << c.name << ": " << std::get<ConfigError>(read).message;
    EXPECT_EQ(std::get<AppProfiles>(read), expected) << c.name;
  }

  const struct {
    const char* name;
    std::string_view text;
    std::string_view error_start;
  } refused[] = {
      {"a list", "[]", "invalid type: sequence, expected a map of application profiles"},
      {"null", "null", "invalid type: null"},
      {"a profile with a duplicate", R"({"x": {"wait_ack": true, "wait_ack": true}})",
       "duplicate field `wait_ack`"},
      {"text after the map", "{} {}", "trailing characters"},
  };
  // Refusals use the same messages as the whole-file reader, but name a map of profiles as what
  // was expected.
  for (const auto& c : refused) {
    const std::variant<AppProfiles, ConfigError> read = deserialize_app_profiles(c.text);
    ASSERT_TRUE(std::holds_alternative<ConfigError>(read)) << c.name;
    EXPECT_TRUE(std::get<ConfigError>(read).message.starts_with(c.error_start))
        << c.name << ": " << std::get<ConfigError>(read).message;
  }
}

// Every field set away from its default; texts with quotes, backslashes, control and non-ASCII characters;
// one profile with every field set and one with none.
Config everything() {
  Config c;
  c.input_method = "vni";
  c.tone_style = ToneStyle::Old;
  c.spell_check = false;
  c.w_as_u = true;
  c.bracket_keys = true;
  c.quick_telex = true;
  c.allow_coda_k = true;
  c.macro_enabled = false;
  c.macro_digits = true;
  c.macro_undo = false;
  c.macro_in_off_mode = true;
  // The empty name, the quote, backslash and slash, the control characters and DEL, and characters
  // beyond the Basic Multilingual Plane exercise each escape rule of the writer.
  c.macros = {
      {"", "empty name"},
      {"a\"b\\c/", "x\b\t\n\f\r\x01\x1f\x7fy"},
      {"vn", "Việt Nam \U0001F600"},
      {"đc", "được"},
  };
  c.auto_capitalize = true;
  // Repeated and unsorted, to show the writer keeps list order and duplicates.
  c.excluded_apps = {"zeta", "alpha", "zeta"};
  // Given with kitty first, while the expected text writes code before kitty, so the order given
  // here is not the order written.
  c.app_modes = {{"kitty", false}, {"code", true}};
  c.default_vietnamese = false;
  c.edit_previous_word = false;
  // firefox sets every field and gedit none. The writer spells out gedit field by field, with
  // nulls and zeros, instead of as {}.
  c.app_profiles = {
      {"firefox", profile([](AppProfile& p) {
         p.output_mode = OutputMode::Replace;
         p.backspace_delay_ms = 10;
         // The largest unsigned 32-bit value, to show delays are written as full integers.
         p.delay_per_char_ms = 4294967295u;
         p.wait_ack = true;
         p.edit_previous_word = true;
         p.restore_after_space = false;
         p.vietnamese = true;
         p.input_method = "viqr";
         p.tone_style = ToneStyle::New;
         p.spell_check = true;
         // A non-ASCII charset name, written back as raw UTF-8.
         p.charset = "ütf-8";
         p.english_restore = false;
       })},
      {"gedit", AppProfile{}},
  };
  c.restore_after_space = false;
  c.smart_caps = true;
  c.unicode_form = UnicodeForm::Nfd;
  c.schema_version = 7;
  c.english_restore = false;
  // Written as "ctrl+shift+z".
  c.switch_key = SwitchKey{.ctrl = true, .shift = true, .keysym = 'z'};
  c.output_mode = OutputMode::Replace;
  return c;
}

constexpr std::string_view EVERYTHING_TEXT = R"({
  "input_method": "vni",
  "tone_style": "old",
  "spell_check": false,
  "w_as_u": true,
  "bracket_keys": true,
  "quick_telex": true,
  "allow_coda_k": true,
  "macro_enabled": false,
  "macro_digits": true,
  "macro_undo": false,
  "macro_in_off_mode": true,
  "macros": {
    "": "empty name",
    "a\"b\\c/": "x\b\t\n\f\r\u0001\u001f)"
                                             "\x7f"
                                             R"(y",
    "vn": "Việt Nam 😀",
    "đc": "được"
  },
  "auto_capitalize": true,
  "excluded_apps": [
    "zeta",
    "alpha",
    "zeta"
  ],
  "app_modes": {
    "code": true,
    "kitty": false
  },
  "default_vietnamese": false,
  "edit_previous_word": false,
  "app_profiles": {
    "firefox": {
      "output_mode": "replace",
      "backspace_delay_ms": 10,
      "delay_per_char_ms": 4294967295,
      "wait_ack": true,
      "edit_previous_word": true,
      "restore_after_space": false,
      "vietnamese": true,
      "input_method": "viqr",
      "tone_style": "new",
      "spell_check": true,
      "charset": "ütf-8",
      "english_restore": false
    },
    "gedit": {
      "output_mode": null,
      "backspace_delay_ms": 0,
      "delay_per_char_ms": 0,
      "wait_ack": false,
      "edit_previous_word": null,
      "restore_after_space": null,
      "vietnamese": null,
      "input_method": null,
      "tone_style": null,
      "spell_check": null,
      "charset": null,
      "english_restore": null
    }
  },
  "restore_after_space": false,
  "smart_caps": true,
  "unicode_form": "NFD",
  "schema_version": 7,
  "english_restore": false,
  "switch_key": "ctrl+shift+z",
  "output_mode": "replace"
})";

TEST(WriteConfig, WritesEveryFieldInTheFileLayout) {
  // One exact comparison, so any change to order, spacing or escaping fails.
  EXPECT_EQ(write_config(everything()), EVERYTHING_TEXT);
}

// Empty macros, excluded_apps, app_modes and app_profiles are written as {} or [] on the member's
// own line.
TEST(WriteConfig, WritesEmptyContainersOnOneLine) {
  constexpr std::string_view expected = R"({
  "input_method": "telex",
  "tone_style": "new",
  "spell_check": true,
  "w_as_u": false,
  "bracket_keys": false,
  "quick_telex": false,
  "allow_coda_k": false,
  "macro_enabled": true,
  "macro_digits": false,
  "macro_undo": true,
  "macro_in_off_mode": false,
  "macros": {},
  "auto_capitalize": false,
  "excluded_apps": [],
  "app_modes": {},
  "default_vietnamese": true,
  "edit_previous_word": true,
  "app_profiles": {},
  "restore_after_space": true,
  "smart_caps": false,
  "unicode_form": "NFC",
  "schema_version": 1,
  "english_restore": true,
  "switch_key": "alt+comma",
  "output_mode": "preedit"
})";
  EXPECT_EQ(write_config(without_profiles()), expected);
}

TEST(WriteConfig, WhatIsWrittenReadsBackEqual) {
  // The reader lays the built-in profiles under the ones written.
  Config with_builtins = everything();
  AppProfiles builtin_copy = builtins();
  // merge moves across only the built-in ids not already present, so everything()'s own firefox
  // profile stays, as the reader would keep it.
  with_builtins.app_profiles.merge(builtin_copy);

  const struct {
    const char* name;
    Config written;
    Config read;
  } cases[] = {
      {"every field", everything(), with_builtins},
      {"the defaults", Config::defaults(), Config::defaults()},
  };
  for (const auto& c : cases) {
    // Writing and then reading must give back the written Config, apart from the built-ins the
    // reader adds. The defaults already hold exactly the built-ins, so nothing is added to them.
    const std::variant<Config, ConfigError> read = read_config(write_config(c.written));
    ASSERT_TRUE(std::holds_alternative<Config>(read))
        << c.name << ": " << std::get<ConfigError>(read).message;
    EXPECT_EQ(std::get<Config>(read), c.read) << c.name;
  }
}

TEST(WriteConfig, ReplacesBytesThatAreNotUtf8) {
  Config config = without_profiles();
  // The literal is split because a hex escape takes every hex digit that follows, so "\xFFb" would
  // be read as one escape.
  config.input_method =
      "a\xFF"
      "b\xE1\xBB";
  EXPECT_NE(write_config(config).find("\"input_method\": \"a\uFFFDb\uFFFD\","), std::string::npos);
}

// The switch key: each spelling and what it means; what is refused, with the place in the file.
TEST(SwitchKeyConfig, CombinationsReadAndWriteBack) {
  const struct {
    const char* value;  // as written in the file, JSON included
    std::optional<SwitchKey> key;
    const char* written;  // as the writer spells it; nullptr for null
  } cases[] = {
      {R"("alt+comma")", SwitchKey{.alt = true, .keysym = ','}, "alt+comma"},
      {R"("ctrl+space")", SwitchKey{.ctrl = true, .keysym = ' '}, "ctrl+space"},
      {R"("super+space")", SwitchKey{.super = true, .keysym = ' '}, "super+space"},
      {R"("ctrl+shift+z")", SwitchKey{.ctrl = true, .shift = true, .keysym = 'z'}, "ctrl+shift+z"},
      {R"("Shift+Ctrl+Z")", SwitchKey{.ctrl = true, .shift = true, .keysym = 'z'}, "ctrl+shift+z"},
      {R"("alt+shift+1")", SwitchKey{.alt = true, .shift = true, .keysym = '1'}, "alt+shift+1"},
      {R"("ctrl+alt+super+f12")", SwitchKey{.ctrl = true, .alt = true, .super = true, .keysym = 0xffc9},
       "ctrl+alt+super+f12"},
      {R"("super+grave")", SwitchKey{.super = true, .keysym = '`'}, "super+grave"},
      {"null", std::nullopt, nullptr},
  };
  // Each value is read inside an object, checked, written back and read again, so reader and
  // writer must agree in both directions. SCOPED_TRACE labels every failure with the value.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value);
    const std::variant<Config, ConfigError> read =
        read_config(std::string(R"({"switch_key": )") + k.value + "}");
    ASSERT_TRUE(std::holds_alternative<Config>(read)) << std::get<ConfigError>(read).message;
    EXPECT_EQ(std::get<Config>(read).switch_key, k.key);
    const std::string written = write_config(std::get<Config>(read));
    const std::string line =
        k.written ? std::string("\"switch_key\": \"") + k.written + "\"" : "\"switch_key\": null";
    EXPECT_NE(written.find(line), std::string::npos) << written;
    EXPECT_EQ(std::get<Config>(read_config(written)).switch_key, k.key) << "read back";
  }
  // Without the member, the default Alt+comma applies, unlike an explicit null.
  EXPECT_EQ(std::get<Config>(read_config("{}")).switch_key, (SwitchKey{.alt = true, .keysym = ','}))
      << "Alt+comma unless the file says otherwise";
}

TEST(SwitchKeyConfig, InvalidCombinationsAreErrorsWithTheirPlace) {
  const struct {
    const char* value;
    const char* error;
  } cases[] = {
      {R"("")", R"(invalid value: string "", expected a key combination)"},
      {R"("comma")", R"(invalid value: string "comma", expected a key combination)"},  // no modifier
      {R"("shift+a")", R"(invalid value: string "shift+a", expected)"},                // Shift alone types
      {R"("alt+")", R"(invalid value: string "alt+", expected)"},
      {R"("alt+alt+comma")", R"(invalid value: string "alt+alt+comma", expected)"},
      {R"("alt+comma+space")", R"(invalid value: string "alt+comma+space", expected)"},
      {R"("hyper+space")", R"(invalid value: string "hyper+space", expected)"},
      {R"("ctrl+spacebar")", R"(invalid value: string "ctrl+spacebar", expected)"},
      {R"("alt+,")", R"(invalid value: string "alt+,", expected)"},
      {R"("ctrl + space")", R"(invalid value: string "ctrl + space", expected)"},
      {"true", "invalid type: boolean `true`, expected a key combination"},
      {"44", "invalid type: integer `44`, expected a key combination"},
      {R"(["alt", "comma"])", "invalid type: sequence"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value);
    const std::string error = error_of(std::string("{\n  \"switch_key\": ") + k.value + "\n}");
    // Several expected texts stop at "expected", so only the start of those messages is fixed
    // here.
    EXPECT_TRUE(error.starts_with(k.error)) << error;
    EXPECT_NE(error.find(" at line 2 column "), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace lumaret::engine
