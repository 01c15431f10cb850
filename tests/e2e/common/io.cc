/*
 * Shares the small helpers of the end-to-end programs: a monotonic nanosecond clock, a reversible
 * escaping of backslash, tab and newline with tab splitting for one-line log records, and two ways
 * of writing lines to standard output. By default emit() writes each line whole, looping until it
 * is out; after emit_without_blocking(), emit() appends to a file-wide queue and write_queued()
 * and flush_queued() write it on. The queue state (queueing, queued, queued_from) is shared by
 * those four functions. LineReader gathers a non-blocking descriptor's bytes and hands out
 * complete lines.
 */
#include "io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace lumaret::e2e {

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds and nanoseconds folded into one count: 3 s and 250 ns give 3'000'000'250.
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash that is the last byte has nothing to escape and is kept as it is; after a
    // backslash any character other than t or n stands for itself, so "\\\\" gives one backslash.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
  }
  return out;
}

std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t tab = line.find('\t');
    // Every piece becomes a field, even an empty one: "a\t\tb" gives three fields with an empty
    // middle one, and an empty line gives one empty field.
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

namespace {
bool queueing = false;
std::string queued;  // lines not written yet, from `queued_from` on
// Offset of the first byte not yet written; the bytes before it are written and only wait to be
// erased.
std::size_t queued_from = 0;
}  // namespace

void emit_without_blocking() {
  fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
  queueing = true;
}

bool output_queued() {
  return queued_from < queued.size();
}

void write_queued() {
  while (output_queued()) {
    const ssize_t n = write(STDOUT_FILENO, queued.data() + queued_from, queued.size() - queued_from);
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means the pipe is full: the rest stays queued for the next call.
    if (n < 0 && errno == EAGAIN) break;
    if (n < 0) {  // the harness has gone; nobody is left to read
      queued_from = queued.size();
      break;
    }
    queued_from += static_cast<std::size_t>(n);
  }
  // The written prefix is erased only once everything is out or more than 1 MiB of it has piled
  // up, so a slow reader does not make every call shift the whole string.
  if (queued_from == queued.size() || queued_from > (1 << 20)) {
    queued.erase(0, queued_from);
    queued_from = 0;
  }
}

void flush_queued() {
  if (!queueing) return;
  // Blocking again first, so write_queued() waits on a full pipe instead of stopping at EAGAIN,
  // and everything queued gets written.
  fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) & ~O_NONBLOCK);
  write_queued();
  queueing = false;
}

void emit(std::string_view line) {
  if (queueing) {
    queued += line;
    queued += '\n';
    write_queued();
    return;
  }
  std::string whole(line);
  whole += '\n';
  std::string_view rest = whole;
  while (!rest.empty()) {
    const ssize_t n = write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the harness has gone; nobody is left to read
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool LineReader::fill() {
  char chunk[4096];
  while (!closed_) {
    const ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    closed_ = true;
  }
  // After the other end closes this stays true while a complete line is still buffered; a last
  // fragment without a newline is never returned by next().
  return !closed_ || buffer_.find('\n') != std::string::npos;
}

std::optional<std::string> LineReader::next() {
  const std::size_t end = buffer_.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string line = buffer_.substr(0, end);
  buffer_.erase(0, end + 1);
  return line;
}

}  // namespace lumaret::e2e
