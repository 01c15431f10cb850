// Inside the engine library: where the configuration reader is in the text, by line and column, as the
// parser pulls its bytes.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>

namespace lumaret::engine::internal {

struct LineColumn {
  std::size_t line = 1;
  std::size_t column = 0;  // bytes of the line read so far
};

// Counted as nlohmann's lexer pulls bytes, one at a time, so a handler callback sees the position just after
// the token that triggered it. The position before the last byte is kept for numbers: the lexer knows a
// number has ended only once it has read the byte after it.
struct Position {
  std::size_t bytes = 0;
  LineColumn now;
  LineColumn before_last;
  char last_byte = 0;

  void consume(char byte) {
    before_last = now;
    last_byte = byte;
    ++bytes;
    if (byte == '\n') {
      ++now.line;
      now.column = 0;
    } else {
      ++now.column;
    }
  }

  // The place of the last byte read: a line feed belongs to the end of its line, not the next one.
  LineColumn last_read() const {
    if (bytes > 0 && last_byte == '\n') return {before_last.line, before_last.column + 1};
    return now;
  }
};

inline std::string at(LineColumn where) {
  return " at line " + std::to_string(where.line) + " column " + std::to_string(where.column);
}

// The text as the parser's input: it counts every byte the lexer takes.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, Position* position) : at_(at), position_(position) {}

  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    position_->consume(*at_);
    ++at_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.at_ == b.at_; }

 private:
  const char* at_;
  Position* position_;
};

}  // namespace lumaret::engine::internal
