// lumaret-type: types lines of keys through the real engine and output controller into a simulated text
// field, and prints what the field ends up holding. For trying settings without a compositor, for bug
// reports (--trace) and for our own tests and benchmarks.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "held_key.h"
#include "lumaret/core/text.h"
#include "lumaret/engine/defaults.h"
#include "lumaret/engine/notation.h"
#include "lumaret/engine/session.h"
#include "lumaret/wayland/controller.h"
#include "simulated_app.h"

namespace lumaret::type {
namespace {

// LUMARET_VERSION must be a string literal for this concatenation; the trailing newline lets run()
// write the text with fwrite as it is.
constexpr std::string_view VERSION = "lumaret-type " LUMARET_VERSION "\n";
// The help text covers the key notation, the <click:N>, <select:A,B> and <repeat:N> commands, the
// options, and the exit codes 0 and 2.
constexpr std::string_view HELP =
    "Cách dùng: lumaret-type [--config PATH] [--trace] [--no-surrounding] [--lag] [--continuous]\n"
    "           lumaret-type --version | --help\n"
    "\n"
    "Gõ thử bộ gõ Lumaret không cần compositor. Mỗi dòng đọc từ stdin là một lần gõ độc lập\n"
    "(phiên mới, ô nhập trống); sau các phím, việc gõ kết thúc như khi dừng dịch vụ (từ đang gõ\n"
    "được commit như đang hiện) và một\n"
    "dòng được in ra: nội dung cuối của ô nhập, với xuống dòng viết \\n, tab \\t, gạch chéo ngược \\\\.\n"
    "Với --continuous, cả đầu vào là một văn bản gõ trong một phiên: giữa hai dòng là phím Enter,\n"
    "và chỉ một dòng được in ra ở cuối.\n"
    "\n"
    "Phím: ký tự in được là chính nó. Phím có tên: <BS> <Enter> <Esc> <Tab> <Left> <Right> <Up>\n"
    "<Down> <Home> <End> <Del> <PgUp> <PgDn> <Shift>; giữ phím: <C-x> (Control), <A-x> (Alt),\n"
    "<M-x> (Super), ví dụ <A-,> là phím bật/tắt; <lt> là dấu '<'.\n"
    "Ứng dụng: <click:N> đặt con trỏ trước ký tự thứ N (đếm từ 0), <select:A,B> chọn ký tự A..B\n"
    "(từ đang gõ dở vẫn hiện tại con trỏ),\n"
    "<repeat:N> ngay sau một phím: giữ phím đó cho nó lặp N lần (phím bộ gõ đã nhận thì bộ gõ lặp,\n"
    "phím đã chuyển cho ứng dụng thì ứng dụng tự lặp, bộ gõ không thấy).\n"
    "\n"
    "Tùy chọn:\n"
    "  --config PATH      đọc cấu hình từ PATH (một lần, lúc bắt đầu); mặc định: cấu hình mặc định\n"
    "  --trace            in ra stderr từng phím và các yêu cầu nó tạo (preedit, commit, delete, forward)\n"
    "                     và những gì dịch vụ ghi log về ô nhập (log)\n"
    "  --no-surrounding   ứng dụng không báo văn bản quanh con trỏ (như terminal)\n"
    "  --lag              ứng dụng báo văn bản trễ một phím (click và chọn được báo ngay)\n"
    "  --continuous       gõ mọi dòng vào cùng một ô nhập, nhấn Enter giữa hai dòng\n"
    "  --version          in phiên bản rồi thoát\n"
    "  -h, --help         in trợ giúp này rồi thoát\n"
    "\n"
    "Ví dụ: printf 'vieets \\n' | lumaret-type   in ra: viết \n"
    "Mã thoát: 0 khi ổn; 2 khi dòng lệnh hoặc một dòng phím sai (dòng đó không được in).\n";

// reporting stays Immediate unless --lag or --no-surrounding is given; when both are given, the
// later one wins.
struct Options {
  std::optional<std::string> config_path;
  bool trace = false;
  bool continuous = false;
  Reporting reporting = Reporting::Immediate;
};

// One step of a line: a key, a click, a selection or the repeats of a held key.
struct Click {
  // A character index counted from 0; SimulatedApp::click turns it into a byte offset and clamps
  // it to the end of the text.
  std::uint32_t chars;
};
// The anchor goes to from_chars and the cursor to to_chars, so from may exceed to.
struct Select {
  std::uint32_t from_chars;
  std::uint32_t to_chars;
};
// Runner::type adds consecutive Repeat steps onto the key before them; a Repeat that follows a
// click or a selection is dropped.
struct Repeat {
  std::uint32_t times;
};
// std::min is applied on every addition, so the sum stays at most 10000 plus one 9-digit value and
// cannot overflow 32 bits.
constexpr std::uint32_t MAX_REPEATS = 10000;  // a key held for minutes
using Step = std::variant<engine::KeyInput, Click, Select, Repeat>;

// column counts characters from 1; parse_command reports 0, and parse_line puts in the column
// where the failing step starts.
struct LineError {
  std::size_t column;
  std::string message;
};

// With at most 9 digits the largest value, 999999999, fits in 32 bits, so the loop cannot
// overflow; an empty string, a sign or any non-digit gives nullopt.
std::optional<std::uint32_t> parse_number(std::string_view digits) {
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return n;
}

// The application's own commands, <click:N>, <select:A,B> and <repeat:N>; nothing when `text` starts with
// none of them.
std::optional<std::variant<Step, LineError>> parse_command(std::string_view text, std::size_t& bytes) {
  // Each name includes its colon, so "<click>" or a bare "<" is not a command and goes to
  // engine::parse_key instead.
  for (std::string_view name :
       {std::string_view("<click:"), std::string_view("<select:"), std::string_view("<repeat:")}) {
    if (!text.starts_with(name)) continue;
    // The first '>' anywhere in the rest of the line closes the command.
    const std::size_t close = text.find('>');
    if (close == std::string_view::npos) return LineError{0, "thiếu '>'"};
    const std::string_view args = text.substr(name.size(), close - name.size());
    bytes = close + 1;
    if (name == "<click:") {
      if (const std::optional<std::uint32_t> n = parse_number(args)) return Step{Click{*n}};
      return LineError{0, "click cần một số: <click:N>"};
    }
    if (name == "<repeat:") {
      if (const std::optional<std::uint32_t> n = parse_number(args)) return Step{Repeat{*n}};
      return LineError{0, "repeat cần một số: <repeat:N>"};
    }
    // A is the text before the first comma and B is the rest; "<select:3>" has no B, and
    // "<select:3,4,5>" fails because "4,5" is not a number.
    const std::size_t comma = args.find(',');
    const std::optional<std::uint32_t> from = parse_number(args.substr(0, comma));
    const std::optional<std::uint32_t> to =
        comma == std::string_view::npos ? std::nullopt : parse_number(args.substr(comma + 1));
    if (from && to) return Step{Select{*from, *to}};
    return LineError{0, "select cần hai số: <select:A,B>"};
  }
  return std::nullopt;
}

// Each iteration consumes `bytes` bytes, either as a command or through engine::parse_key; the
// first error discards every step parsed so far, and an empty line gives no steps.
std::variant<std::vector<Step>, LineError> parse_line(std::string_view line) {
  std::vector<Step> steps;
  std::size_t column = 1;
  while (!line.empty()) {
    std::size_t bytes = 0;
    if (auto command = parse_command(line, bytes)) {
      if (auto* error = std::get_if<LineError>(&*command)) return LineError{column, error->message};
      steps.push_back(std::get<Step>(*command));
    } else {
      auto parsed = engine::parse_key(line);
      if (auto* error = std::get_if<engine::NotationError>(&parsed)) return LineError{column, error->message};
      steps.push_back(std::get<engine::ParsedKey>(parsed).input);
      bytes = std::get<engine::ParsedKey>(parsed).bytes;
    }
    // The column advances by characters, not bytes; for "ab<click:x>" the click error reports
    // column 3.
    column += core::count_chars(line.substr(0, bytes));
    line.remove_prefix(bytes);
  }
  return steps;
}

void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
}

// Controller requests pass through held_ into app_, and app_ reports back to the controller.
// options_ is a reference, so the Options must outlive the Runner.
class Runner {
 public:
  Runner(const Options& options, engine::Config config)
      : options_(options),
        config_(std::move(config)),
        app_(options.reporting, options.trace ? stderr : nullptr),
        held_(app_) {}

  // A fresh session typing into an empty field.
  void start() {
    // Clearing also forgets the last report, so the new controller hears about the empty field
    // even when the previous session also ended empty.
    app_.clear();
    // Drops a press left over from the previous line, so a repeat cannot replay a key from another
    // session.
    held_.next_key();
    // emplace destroys any earlier controller first; each session gets a fresh config store
    // holding a copy of config_.
    controller_.emplace(held_,
                        wayland::ControllerPorts{std::make_unique<engine::MemoryConfigStore>(config_),
                                                 std::make_unique<engine::StaticAppContext>(),
                                                 std::make_unique<engine::SharedWordLists>()},
                        std::nullopt);
    // press_key relies on this, so that the input method can repeat a key it consumed while the
    // key is held.
    controller_->set_repeat_info(KEYBOARD_REPEAT);
    if (options_.trace) {
      // What the service would log, such as why a word is shown as pre-edit in replace mode.
      controller_->set_notice([](std::string_view line) {
        std::fprintf(stderr, "  log %.*s\n", static_cast<int>(line.size()), line.data());
      });
    }
    controller_->activate();
    // at_once makes even lagging reports deliver the empty field right after activation.
    app_.report(*controller_, true);
  }

  // Types one line's steps into the field.
  void type(const std::vector<Step>& steps) {
    wayland::Controller& controller = *controller_;
    // i also advances inside the loop past the Repeat steps taken by a key; a Repeat reached here
    // on its own matches no branch.
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const Step& step = steps[i];
      if (const auto* click = std::get_if<Click>(&step)) {
        if (options_.trace) std::fprintf(stderr, "click %u\n", click->chars);
        app_.click(click->chars);
        // at_once: as the help says, clicks and selections are reported at once even when reports
        // lag; with Never, nothing is sent.
        app_.report(controller, true);
      } else if (const auto* select = std::get_if<Select>(&step)) {
        if (options_.trace) std::fprintf(stderr, "select %u,%u\n", select->from_chars, select->to_chars);
        app_.select(select->from_chars, select->to_chars);
        app_.report(controller, true);
      } else if (std::holds_alternative<engine::KeyInput>(step)) {
        // The repeats written after a key happen while it is held down, before its release; after
        // anything else nothing is held and they do nothing.
        std::uint32_t repeats = 0;
        // For example, "<BS><repeat:3><repeat:4>" makes one press_key call with 7 repeats, and i
        // ends on the last Repeat.
        for (; i + 1 < steps.size() && std::holds_alternative<Repeat>(steps[i + 1]); ++i)
          repeats = std::min(repeats + std::get<Repeat>(steps[i + 1]).times, MAX_REPEATS);
        type_key(controller, std::get<engine::KeyInput>(step), repeats);
      }
    }
  }

  // The Enter key between two lines of a document.
  void new_line() { type_key(*controller_, {engine::Key{engine::KeyKind::Enter, 0}}, 0); }

  // The input ends as when the service is stopped: the pending word is committed as shown. Returns the
  // field's text.
  const std::string& finish() {
    wayland::Controller& controller = *controller_;
    // Captured before flush() runs, so apply_action receives the text shown before the flush.
    const std::string shown = controller.session().shown();
    controller.apply_action(controller.session().flush(), shown, std::nullopt);
    controller.deactivate();
    // The returned reference points into app_ and stays valid only until the next start() clears
    // the field.
    controller_.reset();
    return app_.text();
  }

  // Types one line's steps into a fresh field and returns the field's text.
  const std::string& run(const std::vector<Step>& steps) {
    start();
    type(steps);
    return finish();
  }

 private:
  void type_key(wayland::Controller& controller, const engine::KeyInput& input, std::uint32_t repeats) {
    // time_ is never reset between sessions; each press_key call moves it forward by two, once for
    // the press and once for the release.
    press_key(controller, app_, held_, input, repeats, time_, options_.trace ? stderr : nullptr);
  }

  const Options& options_;
  engine::Config config_;
  SimulatedApp app_;
  HeldKey held_;
  std::optional<wayland::Controller> controller_;
  std::uint32_t time_ = 0;
};

// Arguments are read left to right: --help and --version return 0 at once, and an unknown
// argument, or --config with nothing after it, returns 2 before any input is read.
int run(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fwrite(HELP.data(), 1, HELP.size(), stdout);
      return 0;
    }
    if (arg == "--version") {
      std::fwrite(VERSION.data(), 1, VERSION.size(), stdout);
      return 0;
    }
    if (arg == "--trace") {
      options.trace = true;
    } else if (arg == "--lag") {
      options.reporting = Reporting::Lagging;
    } else if (arg == "--continuous") {
      options.continuous = true;
    } else if (arg == "--no-surrounding") {
      options.reporting = Reporting::Never;
    } else if (arg == "--config" && i + 1 < argc) {
      options.config_path = argv[++i];
    } else {
      std::fprintf(stderr, "lumaret-type: tham số không hợp lệ: %s\n(xem lumaret-type --help)\n", argv[i]);
      return 2;
    }
  }
  // The file is read only once; every session copies this Config.
  engine::Config config = options.config_path ? engine::JsonFileConfigStore(*options.config_path).load()
                                              : engine::Config::defaults();
  Runner runner(options, std::move(config));

  // Among the C++ streams only std::cin is used, and output goes through C stdio, so
  // unsynchronising speeds up reading without mixing output buffers.
  std::ios::sync_with_stdio(false);
  std::string line;
  // In per-line mode, escaped results collect here; they are written out at 64 KiB, before any
  // error message, and at the end.
  std::string out;
  int status = 0;
  // A document: every line typed into one field, Enter between lines, one line printed at the end.
  bool first_line = true;
  // In continuous mode one session spans the whole input, and finish() runs once after the last
  // line.
  if (options.continuous) runner.start();
  for (std::size_t line_number = 1; std::getline(std::cin, line); ++line_number) {
    // Drops a trailing carriage return, so CRLF input types the same keys as LF input.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto steps = parse_line(line);
    if (const auto* error = std::get_if<LineError>(&steps)) {
      // Results so far are flushed before the message goes to stderr, so the two streams stay in
      // order; the bad line prints nothing, and later lines are still typed.
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
      std::fflush(stdout);
      std::fprintf(stderr, "lumaret-type: dòng %zu, cột %zu: %s\n", line_number, error->column,
                   error->message.c_str());
      status = 2;
      continue;
    }
    if (options.continuous) {
      // Enter goes before every valid line but the first; a line with an error types nothing and
      // adds no Enter.
      if (!std::exchange(first_line, false)) runner.new_line();
      runner.type(std::get<std::vector<Step>>(steps));
      continue;
    }
    // The result is copied into out at once, because the next run() clears the field the reference
    // points into.
    append_escaped(out, runner.run(std::get<std::vector<Step>>(steps)));
    out += '\n';
    if (out.size() >= 1 << 16) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  // Even with no input, continuous mode finishes its session and prints one line for the empty
  // field.
  if (options.continuous) {
    append_escaped(out, runner.finish());
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return status;
}

}  // namespace
}  // namespace lumaret::type

int main(int argc, char** argv) {
  return lumaret::type::run(argc, argv);
}
