/*
 * Drives one end-to-end run in a private temporary folder, owned by a system user of its own when
 * the harness is root. Session starts the compositor, an idle keyboard, the service and the
 * application in a chosen order, then the key injector, each as a Process held in a Slot. Every
 * wait goes through wait_for(): it drains each process's output into line callbacks that count the
 * service's key and activation lines and collect the injector's answers, fails once a process that
 * must run ends, and polls the pipes between checks. fail() and check_health() report log tails
 * and keep the logs.
 */
#include "session.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "io.h"
#include "test_app.h"

namespace lumaret::e2e {
namespace fs = std::filesystem;

namespace {

// The system user a root harness runs every program as; run_user() creates it when it is missing.
constexpr const char* RUN_USER = "lumaret-e2e";
constexpr std::chrono::milliseconds RECHECK{50};
// How many lines of each program's log report() shows.
constexpr std::size_t LOG_TAIL_LINES = 40;
// The service's --debug line once it has sent what the keys taken before it made, and how many they were.
constexpr std::string_view SENT_LINE = "] đã gửi kết quả của ";
}  // namespace

// check_health() does not count this service warning as a problem under a compositor that relays
// no keys.
const std::string_view KEYS_BYPASS_WARNING = "compositor không chuyển phím cho input method";

namespace {

// The built programs, known at build time.
const std::map<std::string, fs::path, std::less<>> BUILT = {
    {"lumaret-wayland", LUMARET_E2E_SERVICE},
    {"lmr-e2e-app", LUMARET_E2E_APP},
    {"lmr-e2e-inject", LUMARET_E2E_INJECT},
    {"lmr-e2e-focus", LUMARET_E2E_FOCUS},
};

// Named keys of the notation and the keysyms the injector presses for them.
const std::map<std::string, std::string, std::less<>> NAMED_KEYS = {
    {"BS", "BackSpace"}, {"Enter", "Return"}, {"Esc", "Escape"}, {"Tab", "Tab"},       {"Left", "Left"},
    {"Right", "Right"},  {"Up", "Up"},        {"Down", "Down"},  {"Home", "Home"},     {"End", "End"},
    {"Del", "Delete"},   {"PgUp", "Prior"},   {"PgDn", "Next"},  {"Shift", "Shift_L"},
};
// Modifier letters of the <X-key> notation and the key held down for each.
const std::map<char, std::string> HELD = {{'A', "Alt_L"}, {'C', "Control_L"}, {'M', "Super_L"}};

std::optional<User> lookup_user() {
  const passwd* p = getpwnam(RUN_USER);
  if (p == nullptr) return std::nullopt;
  return User{p->pw_uid, p->pw_gid, RUN_USER};
}

// Sway refuses to run as root; phoc runs the same way. A root harness runs everything as a system user of
// its own, made the first time it is needed; two runs starting together take turns making it.
std::optional<User> run_user() {
  // Not root: every program runs as the harness's own user.
  if (geteuid() != 0) return std::nullopt;
  if (auto user = lookup_user()) return user;
  // The lock lets only one harness at a time run useradd; when the lock file cannot be opened the
  // run goes on without it.
  const int lock = open("/tmp/lumaret-e2e-useradd.lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock >= 0) flock(lock, LOCK_EX);
  std::string output;
  int status = 0;
  // Looked up again under the lock: another harness may have created the user while this one
  // waited.
  if (!lookup_user()) {
    FILE* pipe = popen(
        "PATH=/usr/sbin:/usr/bin:/sbin:/bin useradd --system --user-group --no-create-home --home-dir "
        "/nonexistent --shell /usr/sbin/nologin "
        "lumaret-e2e 2>&1",
        "r");
    if (pipe != nullptr) {
      char chunk[256];
      while (std::fgets(chunk, sizeof chunk, pipe))
        output += chunk;
      status = pclose(pipe);
    }
  }
  if (lock >= 0) close(lock);
  // Success is judged by the user existing, not by useradd's status, so a user made meanwhile by
  // another run also counts.
  if (auto user = lookup_user()) return user;
  throw Failure("cannot create the user " + std::string(RUN_USER) + " (useradd status " +
                std::to_string(status) + "): " + output);
}

// Whether a user who owns nothing on the way can run `file`.
bool others_can_run(const fs::path& file) {
  struct stat st {};
  // The file itself must be readable and executable by others; each folder above it only needs
  // search permission for others.
  if (stat(file.c_str(), &st) != 0 || (st.st_mode & (S_IROTH | S_IXOTH)) != (S_IROTH | S_IXOTH)) return false;
  for (fs::path dir = file.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (stat(dir.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    // Stops at the root, whose parent_path() is itself.
    if (dir == dir.root_path()) break;
  }
  return true;
}

void give(const fs::path& path, const std::optional<User>& user) {
  // Without a run user (the harness is not root) no owner changes.
  if (user && chown(path.c_str(), user->uid, user->gid) != 0) {
    throw Failure("chown " + path.string() + ": " + std::strerror(errno));
  }
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw Failure("cannot write " + path.string());
}

// The compositor's socket, once it accepts connections.
std::optional<std::string> listening_socket(const fs::path& runtime) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(runtime, error)) {
    const std::string name = entry.path().filename();
    // Only names starting with wayland- and holding no dot, and only sockets, are tried.
    if (!name.starts_with("wayland-") || name.find('.') != std::string::npos || !entry.is_socket(error))
      continue;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, entry.path().c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A socket file can exist before the compositor listens on it; only a successful connect()
    // shows it accepts connections.
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (ok) return name;
  }
  return std::nullopt;
}

// Puts NAME=value into `env`, in place of any value NAME had.
void set_variable(std::vector<std::string>& env, const std::string& variable) {
  // The prefix keeps the '=': for "WLR_BACKENDS=headless" it is "WLR_BACKENDS=", so a variable
  // such as WLR_BACKENDS_X is not removed.
  const std::string prefix = variable.substr(0, variable.find('=') + 1);
  std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
  env.push_back(variable);
}

std::string short_name(std::string_view name) {
  std::string out;
  for (const char c : name.substr(0, 24))
    out += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  return out;
}

}  // namespace

std::string show(const Field& field) {
  std::string out = "\"";
  std::size_t chars = 0;
  std::size_t at = 0;
  // Counts characters, not bytes: a byte ends a character when the next byte is not a UTF-8
  // continuation byte (10xxxxxx) or there is none. For "ăb" with cursor_chars 1, the two bytes of
  // ă end the loop at at = 2.
  for (; at < field.text.size() && chars < field.cursor_chars; ++at) {
    if (at + 1 == field.text.size() || (static_cast<unsigned char>(field.text[at + 1]) & 0xc0) != 0x80)
      ++chars;
  }
  out += escape(field.text.substr(0, at));
  out += '|';
  // The pre-edit sits in brackets at the cursor: text "abd", cursor 2 and pre-edit "c" show as
  // "ab|[c]d".
  if (!field.preedit.empty()) out += "[" + escape(field.preedit) + "]";
  out += escape(field.text.substr(at));
  return out + "\"";
}

// Defaults for targets that cannot do these steps: a scenario that uses one fails with the
// target's name.
void Target::click(Session&, std::uint32_t) {
  throw Failure(name() + " cannot move its cursor on request");
}
void Target::set_content(Session&, std::string_view) {
  throw Failure(name() + " cannot change its content type on request");
}
void Target::open_second_window(Session&) {
  throw Failure(name() + " cannot open a second window");
}
void Target::close_second_window(Session&) {
  throw Failure(name() + " cannot close a second window");
}

// Turns the key notation into steps: each plain character becomes a "type" command of its own,
// <name> a named key, a held modifier with a key, a click at a character position or a
// content-type change. "a<BS><C-a>" gives type a, key BackSpace, key Control_L+a; <lt> types a
// literal '<'.
std::vector<Step> parse_steps(std::string_view keys) {
  std::vector<Step> steps;
  while (!keys.empty()) {
    if (keys.front() != '<') {
      // One character, whole: a UTF-8 sequence is never split.
      std::size_t n = 1;
      while (n < keys.size() && (static_cast<unsigned char>(keys[n]) & 0xc0) == 0x80)
        ++n;
      steps.push_back({Step::Kind::Key, "type " + escape(keys.substr(0, n))});
      keys.remove_prefix(n);
      continue;
    }
    const std::size_t end = keys.find('>', 2);  // "<>>" would be no name; '>' may be held: <A->>
    if (end == std::string_view::npos) throw Failure("unclosed < in keys: " + std::string(keys));
    const std::string_view name = keys.substr(1, end - 1);
    keys.remove_prefix(end + 1);
    if (name == "lt") {
      steps.push_back({Step::Kind::Key, "type <"});
    } else if (const auto named = NAMED_KEYS.find(name); named != NAMED_KEYS.end()) {
      steps.push_back({Step::Kind::Key, "key " + named->second});
    } else if (name.size() >= 3 && name[1] == '-' && HELD.contains(name[0])) {
      const std::string_view key = name.substr(2);
      const auto named_key = NAMED_KEYS.find(key);
      steps.push_back(
          {Step::Kind::Key, "key " + HELD.at(name[0]) + "+" +
                                (named_key != NAMED_KEYS.end() ? named_key->second : std::string(key))});
    } else if (name.starts_with("click:")) {
      // std::stoul throws when no number follows "click:".
      steps.push_back(
          {Step::Kind::Click, "", static_cast<std::uint32_t>(std::stoul(std::string(name.substr(6))))});
    } else if (name.starts_with("content:")) {
      steps.push_back({Step::Kind::Content, std::string(name.substr(8))});
    } else {
      throw Failure("unknown key <" + std::string(name) + ">");
    }
  }
  return steps;
}

// --- Session -------------------------------------------------------------------------------------------

struct Session::Slot {
  std::unique_ptr<Process> process;
  std::function<void(std::string_view)> on_line;
  std::size_t consumed = 0;  // bytes of output already split into lines
  // Cleared when the process is expected to end (wait_exit, kill_compositor); check_alive() and
  // check_health() only complain of processes whose slot keeps it set.
  bool must_run = true;
};

// The compositor kind and the run user are settled in the initializer list, before any folder
// exists; either may throw.
Session::Session(Options options)
    : options_(std::move(options)), kind_(make_compositor(options_.compositor)), user_(run_user()) {
  std::string pattern = "/tmp/lumaret-e2e-" + short_name(options_.name) + "-XXXXXX";
  // mkdtemp replaces the XXXXXX in place and makes the folder.
  if (mkdtemp(pattern.data()) == nullptr) throw Failure("mkdtemp: " + std::string(std::strerror(errno)));
  dir_ = pattern;
  try {
    prepare();
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    throw;
  }
  // Without a target factory the run's application is the default TestApp.
  target_ = options_.target ? options_.target() : std::make_unique<TestApp>();
}

void Session::prepare() {
  // 0755 on the run folder lets the run user pass through it to its files; runtime below it is
  // 0700.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  give(dir_, user_);
  // The compositor's socket lives here; only the run's user may reach it.
  runtime_ = dir_ / "runtime";
  fs::create_directory(runtime_);
  fs::permissions(runtime_, fs::perms::owner_all);
  give(runtime_, user_);
  fs::create_directory(dir_ / "home");
  give(dir_ / "home", user_);
  config_ = dir_ / "config.json";
  write_file(config_, options_.config);
  give(config_, user_);  // the service may write its configuration back, as it does at home
  // The build may sit where the run's user cannot reach it (a root home folder): then it runs copies.
  if (user_) {
    // Each built program the run user cannot reach is copied into bin; program() prefers the copy.
    for (const auto& [name, path] : BUILT) {
      if (others_can_run(path)) continue;
      fs::create_directories(dir_ / "bin");
      fs::copy_file(path, dir_ / "bin" / name);
    }
  }
}

Session::~Session() {
  // The keyboard first and the compositor last, each killed and reaped.
  const bool keep = keep_ || std::getenv("LUMARET_E2E_KEEP") != nullptr;
  // A run kept only through LUMARET_E2E_KEEP still needs its logs written; when keep_ is set,
  // fail() has written them already.
  if (keep && !keep_) save_logs();
  // Each Process's destructor kills and reaps its program; popping from the back ends them in the
  // reverse of their launch order.
  while (!slots_.empty())
    slots_.pop_back();
  if (watch_ >= 0) close(watch_);
  // A kept folder stays for inspection.
  if (keep) return;
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

fs::path Session::program(std::string_view name) const {
  const fs::path copy = dir_ / "bin" / name;
  // A copy made by prepare() wins over the build's own path.
  if (std::error_code error; fs::exists(copy, error)) return copy;
  return BUILT.at(std::string(name));
}

std::vector<std::string> Session::client_env() const {
  std::vector<std::string> env = {
      "PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin",
      "HOME=" + (dir_ / "home").string(),
      "XDG_RUNTIME_DIR=" + runtime_.string(),
      "XDG_CONFIG_HOME=" + (dir_ / "home" / ".config").string(),
      "LANG=C.UTF-8",
  };
  // Empty until the compositor's socket is found, so the compositor itself is started without
  // WAYLAND_DISPLAY.
  if (!display_.empty()) env.push_back("WAYLAND_DISPLAY=" + display_);
  // The sanitizer build's settings reach the programs it built.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

// Every process of the run goes through here, so each gets the Slot that drain(), pump(),
// check_alive() and the destructor visit; the returned reference stays valid because slots are
// only removed by the destructor.
Process& Session::launch(std::string name, std::vector<std::string> argv, std::vector<std::string> env,
                         bool input, std::function<void(std::string_view)> on_line) {
  auto slot = std::make_unique<Slot>();
  slot->process = std::make_unique<Process>(
      Process::Options{std::move(name), std::move(argv), std::move(env), user_, input});
  slot->on_line = std::move(on_line);
  slots_.push_back(std::move(slot));
  return *slots_.back()->process;
}

// The compositor first, since every other program needs its socket; then the idle keyboard; then
// the service and the application in the order asked; the injector last.
void Session::start(Order order) {
  start_compositor();
  start_idle_keyboard();
  if (order == Order::ServiceFirst) start_service();
  start_target();
  if (order == Order::ApplicationFirst) start_service();
  start_injector();
}

void Session::start_compositor() {
  watch_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // The watch wakes pump() as soon as something appears in runtime, instead of after a full
  // RECHECK.
  inotify_add_watch(watch_, runtime_.c_str(), IN_CREATE | IN_ATTRIB);
  std::vector<std::string> env = client_env();
  // wlroots' headless backend, the pixman software renderer and no real input devices, replacing
  // any value the environment had.
  for (const char* variable : {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"})
    set_variable(env, variable);
  for (const std::string& variable : kind_->env(dir_))
    set_variable(env, variable);
  compositor_ = &launch(kind_->name(), kind_->prepare(dir_), env, false, nullptr);
  wait_for(kind_->name() + " to accept connections on a Wayland socket in " + runtime_.string(), [&] {
    if (auto socket = listening_socket(runtime_)) display_ = *socket;
    return !display_.empty();
  });
  // The watch serves only the start; pump() leaves it out once it is -1.
  close(watch_);
  watch_ = -1;
}

void Session::start_idle_keyboard() {
  Process& keyboard =
      launch("idle keyboard", {program("lmr-e2e-inject").string(), "--idle"}, client_env(), true, nullptr);
  // count() searches all of the keyboard's output so far for its ready line.
  wait_for("the idle keyboard to join the seat", [&] { return keyboard.count("ready\n") > 0; });
}

void Session::start_service() {
  std::vector<std::string> argv = {program("lumaret-wayland").string(), "--config", config_.string()};
  if (options_.service_debug) argv.push_back("--debug");
  std::vector<std::string> env = client_env();
  // LUMARET_E2E_WAYLAND_DEBUG=1 logs every request and event of the service.
  if (std::getenv("LUMARET_E2E_WAYLAND_DEBUG") != nullptr) env.push_back("WAYLAND_DEBUG=1");
  service_ = &launch("lumaret-wayland", argv, env, false, [this](std::string_view line) {
    // Each key the service logs counts toward service_keys_, which settle() compares with the
    // events the injector reported.
    if (line.find("] key code=") != std::string_view::npos) ++service_keys_;
    if (const std::size_t at = line.find(SENT_LINE); at != std::string_view::npos) {
      // The number that follows SENT_LINE adds to the keys answered, for the second wait in
      // settle().
      service_keys_answered_ +=
          std::strtoull(std::string(line.substr(at + SENT_LINE.size())).c_str(), nullptr, 10);
    }
    if (line.ends_with("] input method activate")) ++activations_;
  });
  wait_for("lumaret-wayland to start", [&] { return service_lines("lumaret-wayland đang chạy") > 0; });
  // Only when the application already runs (the ApplicationFirst order).
  if (app_ != nullptr && target_->shown()) {
    // The compositor holds back the application's focus until an input method exists.
    wait_for("the input method to be activated in the waiting application",
             [&] { return activated() && target_->enabled() > 0; });
  }
}

void Session::start_target() {
  std::vector<std::string> env = client_env();
  for (auto& e : target_->env())
    env.push_back(e);
  // LUMARET_E2E_APP_WAYLAND_DEBUG=1 logs every request and event of the application.
  if (std::getenv("LUMARET_E2E_APP_WAYLAND_DEBUG") != nullptr) env.push_back("WAYLAND_DEBUG=1");
  app_ = &launch(target_->name(), target_->argv(*this), env, true,
                 [this](std::string_view line) { target_->on_line(line); });
  wait_for(target_->name() + " to show its window", [&] { return target_->shown(); });
  // Only in the ServiceFirst order; in the other, start_service() makes this wait.
  if (service_ != nullptr) {
    wait_for("the input method to be activated in " + target_->name(),
             [&] { return activated() && target_->enabled() > 0; });
  }
}

Target& Session::start_second_target(std::unique_ptr<Target> second) {
  if (second_ != nullptr) fail("a second application runs already");
  second_ = std::move(second);
  std::vector<std::string> env = client_env();
  for (auto& e : second_->env())
    env.push_back(e);
  // Activations so far, so the wait below needs one more, the one made in the second window.
  const std::size_t activations = activations_;
  second_app_ = &launch(second_->name(), second_->argv(*this), env, true,
                        [this](std::string_view line) { second_->on_line(line); });
  wait_for(second_->name() + " to show its window", [&] { return second_->shown(); });
  if (service_ != nullptr) {
    wait_for("the input method to be activated in " + second_->name(), [&] {
      // Without --debug there is no activation line to count, so only the second application's
      // side decides.
      return (activations_ > activations || !options_.service_debug) && second_->enabled() > 0;
    });
  }
  return *second_;
}

void Session::focus_window(std::string_view app_id) {
  kind_->focus_window(*this, app_id);
}

std::string Session::run_helper(std::string name, std::vector<std::string> argv) {
  Process& helper = launch(std::move(name), std::move(argv), client_env(), false, nullptr);
  const int status = wait_exit(helper);
  // Any end other than exit status 0 fails the run with the helper's state and its whole output.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail(helper.name() + " " + helper.state() + ": " + helper.output());
  }
  return helper.output();
}

Process& Session::start_command(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program("lumaret-wayland").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string name = "lumaret-wayland";
  for (const std::string& a : args)
    name += " " + a;
  return launch(std::move(name), std::move(argv), client_env(), false, nullptr);
}

Process& Session::application(const Target& target) {
  // Any target other than the second one maps to the first application's process.
  return &target == second_.get() ? *second_app_ : *app_;
}

void Session::start_injector() {
  // The keyboard yields the processor to the others when they compete for it: the compositor hands keys
  // on as fast as the keyboard sends them and drops a client that falls 100 KB behind, so on a busy
  // machine a keyboard at full speed could outrun any program that lost the processor for a few
  // milliseconds. It still sends as fast as it can.
  injector_ = &launch("injector", {"nice", "-n", "10", program("lmr-e2e-inject").string()}, client_env(),
                      true, [this](std::string_view line) {
                        // Only answer lines are kept; send_key() waits for their count to grow.
                        if (line.starts_with("ok ") || line.starts_with("error "))
                          injector_answers_.emplace_back(line);
                      });
  wait_for("the injector's keyboard to join the seat", [&] { return injector_->count("ready\n") > 0; });
  // Should a new keyboard move the focus around, that is over before the first key.
  if (app_ != nullptr) target_->settle(*this);
}

bool Session::activated() const {
  // Without --debug the service does not log its activation; the application's side must do.
  return activations_ > 0 || !options_.service_debug;
}

// Also false once the service has ended, or without --debug, since it then logs no key lines to
// wait for.
bool Session::keys_reach_service() const {
  // Once the service has grabbed the keyboard, every key passes through it, active or not; unless the
  // compositor does not relay keys to the grab.
  return service_ != nullptr && !service_->status() && activations_ > 0 && options_.service_debug &&
         kind_->relays_keys();
}

Session::Sent Session::send_key(const Step& step) {
  // Counted before sending, so the answer to this step is the first one added after it.
  const std::size_t before = injector_answers_.size();
  injector_->send(step.text);
  wait_for("the injector to send \"" + step.text + "\"", [&] { return injector_answers_.size() > before; });
  const std::string& answer = injector_answers_.back();
  unsigned events = 0;
  long long sent_ns = 0;
  // An answer reads "ok EVENTS SENT_NS": "ok 2000 123" gives 2000 key events sent at monotonic
  // time 123 ns; anything else, an error answer included, fails the run.
  if (std::sscanf(answer.c_str(), "ok %u %lld", &events, &sent_ns) != 2) {
    fail("the injector refused \"" + step.text + "\": " + answer);
  }
  // The expectation is a running total: after two bursts of 2000 events each, settle() waits for
  // 4000.
  if (keys_reach_service()) expected_service_keys_ += events;
  return {events, sent_ns};
}

void Session::settle() {
  // Both waits only when keys go through the service; under a compositor that relays no keys, or
  // without --debug, only the applications settle.
  if (keys_reach_service()) {
    wait_for("lumaret-wayland to take " + std::to_string(expected_service_keys_) + " key events in all",
             [&] { return service_keys_ >= expected_service_keys_; });
    // A burst is answered once the service has taken all of it.
    wait_for("lumaret-wayland to send what " + std::to_string(expected_service_keys_) + " key events made",
             [&] { return service_keys_answered_ >= expected_service_keys_; });
  }
  target_->settle(*this);
  if (second_ != nullptr) second_->settle(*this);
}

void Session::settle_until(std::string_view what, const std::function<bool()>& done) {
  const Clock::time_point deadline = Clock::now() + options_.patience;
  // One full settle, then only the applications settle until done() holds; the deadline counts
  // from before the first settle.
  settle();
  while (!done()) {
    if (Clock::now() >= deadline) {
      fail("timed out after " + std::to_string(options_.patience.count()) + " ms waiting for " +
           std::string(what));
    }
    target_->settle(*this);
    if (second_ != nullptr) second_->settle(*this);
  }
}

void Session::type(std::string_view keys) {
  for (const Step& step : parse_steps(keys)) {
    switch (step.kind) {
      case Step::Kind::Key:
        send_key(step);
        settle();
        break;
      case Step::Kind::Click:
        // Clicks and content changes go to the first application only and are not followed by
        // settle().
        target_->click(*this, step.chars);
        break;
      case Step::Kind::Content:
        target_->set_content(*this, step.text);
        break;
    }
  }
}

std::size_t Session::service_lines(std::string_view needle) const {
  return service_ == nullptr ? 0 : service_->count(needle);
}

void Session::write_config(std::string_view json) {
  std::error_code error;
  // The old time is read before the rewrite; when it cannot be read, the file keeps whatever time
  // the write gave it.
  const auto before = fs::last_write_time(config_, error);
  write_file(config_, json);
  // A rewrite within the file system's time granularity could keep the old time: move it on.
  if (!error) fs::last_write_time(config_, before + std::chrono::seconds(1), error);
}

void Session::kill_compositor() {
  // Once the compositor is gone every client may end, so none of them is expected to run any
  // longer.
  for (auto& slot : slots_)
    slot->must_run = false;
  compositor_->kill(SIGKILL);
}

int Session::wait_exit(Process& process) {
  // Its end is expected now, so check_alive() does not treat it as a failure.
  for (auto& slot : slots_) {
    if (slot->process.get() == &process) slot->must_run = false;
  }
  wait_for(process.name() + " to end", [&] { return process.ended(); });
  // Draining after the end hands its last lines to their callbacks before the status is returned.
  drain();
  return *process.status();
}

void Session::wait_for(std::string_view what, const std::function<bool()>& done) {
  // done() is checked after each drain and before check_alive() and the deadline, so a condition
  // met as a process ends still counts; one pump() of at most RECHECK separates the checks.
  const Clock::time_point deadline = Clock::now() + options_.patience;
  while (true) {
    drain();
    if (done()) return;
    check_alive(what);
    if (Clock::now() >= deadline) {
      fail("timed out after " + std::to_string(options_.patience.count()) + " ms waiting for " +
           std::string(what));
    }
    pump(deadline);
  }
}

void Session::observe(std::chrono::milliseconds duration) {
  const Clock::time_point end = Clock::now() + duration;
  // Lets the run go on for the whole duration while still failing at once when a process that must
  // run ends.
  while (Clock::now() < end) {
    pump(end);
    drain();
    check_alive("the observation window to pass");
  }
}

void Session::check_alive(std::string_view what) {
  for (auto& slot : slots_) {
    // The first ended process fails the run; draining first puts its last log lines into the
    // report.
    if (slot->must_run && slot->process->ended()) {
      drain();
      fail(slot->process->name() + " " + slot->process->state() + " while waiting for " + std::string(what));
    }
  }
}

void Session::drain() {
  for (auto& slot : slots_) {
    Process& p = *slot->process;
    p.read_output();
    const std::string& out = p.output();
    while (true) {
      // consumed marks the first byte not yet handed on; a line without its newline waits in the
      // output for a later drain, while count() and tail() still see all of it.
      const std::size_t end = out.find('\n', slot->consumed);
      if (end == std::string::npos) break;
      const std::string_view line = std::string_view(out).substr(slot->consumed, end - slot->consumed);
      slot->consumed = end + 1;
      if (slot->on_line) slot->on_line(line);
    }
  }
}

void Session::pump(Clock::time_point deadline) {
  std::vector<pollfd> fds;
  for (auto& slot : slots_) {
    // Pipes that read_output() has already closed (descriptor -1) are left out.
    if (slot->process->output_fd() >= 0) fds.push_back({slot->process->output_fd(), POLLIN, 0});
  }
  if (watch_ >= 0) fds.push_back({watch_, POLLIN, 0});
  // Wake at least every RECHECK: a program can end without closing its output first, and a socket can
  // start listening a moment after it appears.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // With 30 ms left the wait is 30 ms, with 2 s left it is 50 ms, and a passed deadline gives 0, a
  // poll that returns at once.
  const int timeout = static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), RECHECK).count());
  // The inotify events are only read away so the descriptor stops being readable; the caller's
  // next check finds what changed.
  if (poll(fds.data(), fds.size(), timeout) > 0 && watch_ >= 0) {
    char events[4096];
    while (read(watch_, events, sizeof events) > 0) {
    }
  }
}

std::string Session::report() {
  drain();
  // The header tells under which compositor the run was, and whether keys passed through the input
  // method there.
  std::string out =
      "--- under " + kind_->name() +
      (kind_->relays_keys() ? "\n" : ", which hands no keys to the input method: keys arrive as typed\n");
  for (auto& slot : slots_) {
    Process& p = *slot->process;
    out += "--- " + p.name() + " (pid " + std::to_string(p.pid()) + ", " + p.state() + "):\n";
    out += p.tail(LOG_TAIL_LINES);
  }
  if (app_ != nullptr) out += "--- the application's field: " + show(target_->field()) + "\n";
  if (second_ != nullptr) out += "--- the second application's field: " + show(second_->field()) + "\n";
  return out;
}

void Session::fail(std::string_view what) {
  // The report is taken before save_logs(), which sets keep_, so the destructor leaves the folder
  // this message names.
  std::string message = std::string(what) + "\n" + report();
  save_logs();
  message += "(full logs kept in " + dir_.string() + ")";
  throw Failure(message);
}

void Session::save_logs() {
  // Set first: from here on the destructor leaves the folder in place.
  keep_ = true;
  drain();
  for (auto& slot : slots_) {
    // One file per process, named by short_name() of its name, holding all of its output so far.
    std::ofstream(dir_ / (short_name(slot->process->name()) + ".log")) << slot->process->output();
  }
}

void Session::check_health() {
  drain();
  std::string problems;
  for (auto& slot : slots_) {
    // The same test as check_alive(), but gathered into one report instead of failing on the
    // first.
    if (slot->must_run && slot->process->ended())
      problems += slot->process->name() + " " + slot->process->state() + "\n";
  }
  if (service_ != nullptr) {
    std::string_view log = service_->output();
    for (std::size_t at = 0; at < log.size();) {
      // A last line without a newline ends at the log's end; end + 1 then steps past it and ends
      // the loop.
      const std::size_t end = std::min(log.find('\n', at), log.size());
      const std::string_view line = log.substr(at, end - at);
      // Told once under a compositor that hands it no keys: that is the truth there, not a fault.
      const bool expected = !kind_->relays_keys() && line.find(KEYS_BYPASS_WARNING) != std::string_view::npos;
      if (!expected &&
          (line.find(" ERROR ") != std::string_view::npos || line.find(" WARN ") != std::string_view::npos)) {
        problems += "lumaret-wayland logged: " + std::string(line) + "\n";
      }
      at = end + 1;
    }
  }
  for (const auto& complaint : target_->complaints())
    problems += target_->name() + " complained: " + complaint + "\n";
  if (second_ != nullptr) {
    for (const auto& complaint : second_->complaints())
      problems += second_->name() + " complained: " + complaint + "\n";
  }
  // Fails once, listing every problem; with none the run is healthy.
  if (!problems.empty()) fail("the run is not healthy:\n" + problems);
}

}  // namespace lumaret::e2e
