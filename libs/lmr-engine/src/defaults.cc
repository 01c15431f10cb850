// The default port implementations: the configuration file and the built-in word lists.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lumaret/core/text.h"
#include "lumaret/engine/config_file.h"
#include "lumaret/engine/defaults.h"

namespace lumaret::engine {
namespace {

// ---- The configuration file ----

// Writes all of the text, going on after a signal interrupted a write. A write that moves nothing would
// only repeat itself, so it counts as a failure.
bool write_all(int fd, std::string_view text) {
  // `text` is narrowed as bytes go out, so the loop ends exactly when every byte has been written.
  while (!text.empty()) {
    const ssize_t written_bytes = ::write(fd, text.data(), text.size());
    if (written_bytes < 0 && errno == EINTR) continue;
    if (written_bytes <= 0) return false;
    // A partial write is normal: if 100 bytes are offered and 60 go out, the next pass writes the
    // remaining 40.
    text.remove_prefix(static_cast<std::size_t>(written_bytes));
  }
  return true;
}

// ---- The word lists ----

// Common English words, kept from being read back as Vietnamese after a backspace.
constexpr std::string_view ENGLISH_WORDS =
    R"words(a about after again all also an and any are as at back be because been being but by can case class come
could data day did do does done down each email even every file first fix for from get give go good got
had has have he her here him his how i if in into is it its just know last less like look made make many
may me miss mix more most much must my new no not now of off on one only or other our out over pass people
per plus same say see she should so some status such take test text than that the their them then there
these they thing think this those time to too two up us use user very was way we well were what when where
which who why will with would year yes you your box fax hex max sex six tax vs ok bus visa sofa media idea
area extra boss across access focus server issue rust java python script api json http https www com net
org link view search clear window windows linux docker deploy commit merge branch push pull debug build
run code log admin client google facebook youtube chrome firefox safari excel word office team teams chat
zoom mail inbox send sent reply forward password login logout sign
)words";

// Common Vietnamese syllables, lowercase, in normalisation form C, in byte order.
constexpr std::string_view VIETNAMESE_SYLLABLES =
    R"words(bao biên biến biết biểu biệt buộc bàn báo bãi bên bì bíp bó bù băm bạn bản bảng bảo bấm bất bẫy bậc bật
bắc bắt bằng bệ bị bỏ bổ bộ bởi canh cao chi chiến chiếu chiều cho chung chuyển chuẩn chuỗi chèn chính chú
chúng chưa chương chạy chấm chấp chế chỉ chỉnh chọn chối chớp chờ chủ chứa chức chứng chữ chữa con cung
cuối cuộn cài các cách cái cáo câu cây còn có công cùng cú cũ cũng cơ cạnh cả cải cảm cảnh cấm cấp cấu cần
cầu cập cắm cắt cố cổng cộng cột cờ cỡ cụ cục của cứng cửa danh de di diễn diện do dung duyệt dài dành dãy
dòng dõi dùng dưới dạng dấu dẫn dịch dụng dứt dừng dữ dựa ghi gian giao giá giây giúp giả giải giản giấy
giới giờ giữ giữa gán gây gì góc gói gõ gần gắn gặp gọi gốc gồm gỡ gửi hai hay hiển hiểu hiện hiệu hoà
hoàn hoá hoán hoạt hoặc hàm hàng hành hãy hình hòa hóa hơn hướng hạn hạng hậu hằng hết hệ họa hỏng hồi hỗ
hộp hợp hủy in khai khi khiển kho khoá khoảng khác khóa không khúc khả khẩu khỏi khối khớp khởi kiếm kiến
kiểm kiểu kiện kê kênh kêu kích ký kết kỳ liên liệt liệu loại luồng là làm lên lúc lý lưu lược lượng lại
lấy lần lập lặp lẽ lề lệ lệnh lịch lọc lỗi lớn lớp lời lục miếng miền muốn mà màn màu máy mâu mã móc mô
môi mũi mạng mất mẫu mật mặc mặt mẹ mẹo mềm mọi mỗi một mới mở mục mức mỹ na ngang ngay nghĩa ngoài ngoại
nguyên nguồn ngày ngôn ngăn người ngược ngắn ngắt ngờ ngữ nhanh nhau nhiêu nhiều nhiệm nhánh nhân nhãn
nhóm nhúng như nhưng nhạc nhạy nhấn nhất nhận nhập nhật nhị nhỏ nhớ những nào này nâng nén nên nó nút năng
nạ nằm nếu nền nối nội nữa phiên phong pháp phát phân phép phía phím phóng phông phương phạm phải phần phố
phụ phục qua quan quanh quy quyết quyền quá quả quản quần quốc ra riêng ràng rác rõ rỗng rộng rời sai sang
sao sau sinh siêu sung sàng sách sâu sông sắc sắp sẵn sẽ số sổ sở sức sử sửa sự tay tham thanh thao thay
theo thi thiết thiếu thiểu thoát thoại thu thuẫn thuộc thành thái thêm thì thích thô thông thúc thư thước
thường thượng thấy thẩm thập thẻ thế thể thị thống thời thụy thủ thứ thức thử thực tin tiên tiêu tiến
tiếng tiếp tiết toàn toán tra trang trong trung truy tràn trái trên trình trí trích trùng trúc trước
trường trạng trả trị trọng trỏ trống trộn trợ trừ tuyến tài tác tách tây tên tìm tích tính tô tùy tăng tư
tương tượng tại tạm tạo tả tải tất tập tắc tắt tố tốc tối tồn tổ tổng tới tục tức từ tử tự uỷ vi viết viền
việc viện và vào vá vì vòng vô vùng văn vượt vấn vẫn vậy vẽ về vị vỏ với vụ xa xem xung xuất xác xách xét
xóa xạ xảy xếp xử yêu ánh áp âm ép ô ý đa đang đi điều điểm điện điệp đo đoạn đánh đây đã đích đó đóng
đúng đăng đĩa đơn đưa đường được đảo đầu đầy đẩy đặc đặt đếm đến đề để đệm địa định đọc đối đồ đồng đổi độ
động đột đợi đủ đừng ưu ảnh ổ ở ủy ứng)words";

// The blanks are the six characters `isspace` accepts in the C locale, written out so the test can
// run at compile time.
constexpr bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Calls `each` with every blank-separated piece of the text.
template <typename Each>
constexpr void for_each_word(std::string_view text, Each each) {
  // Each pass skips a run of blanks and then takes the following run of non-blanks; leading,
  // trailing or doubled blanks therefore never produce an empty word.
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_blank(text[at]))
      ++at;
    const std::size_t start = at;
    while (at < text.size() && !is_blank(text[at]))
      ++at;
    if (at > start) each(text.substr(start, at - start));
  }
}

constexpr std::size_t count_words(std::string_view text) {
  std::size_t count = 0;
  for_each_word(text, [&](std::string_view) { ++count; });
  return count;
}

template <std::size_t N>
constexpr bool no_word_twice(std::string_view text) {
  // `N` must be at least the number of words, or the array index would go past its end; the call
  // below passes the count asserted just before it.
  std::array<std::string_view, N> words{};
  std::size_t count = 0;
  for_each_word(text, [&](std::string_view word) { words[count++] = word; });
  // Every word is compared with every earlier one; the quadratic cost is paid only at compile
  // time.
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (words[i] == words[j]) return false;
    }
  }
  return true;
}

// Comparison is `std::string_view`'s byte order, and a repeated word fails the strict `<`, so this
// also rules out duplicates. `previous` is empty only before the first word, because
// `for_each_word` never yields an empty piece.
constexpr bool strictly_ascending(std::string_view text) {
  bool ascending = true;
  std::string_view previous;
  for_each_word(text, [&](std::string_view word) {
    if (!previous.empty() && !(previous < word)) ascending = false;
    previous = word;
  });
  return ascending;
}

// The lists are kept by hand; these guard their shape.
static_assert(count_words(ENGLISH_WORDS) == 227);
static_assert(no_word_twice<227>(ENGLISH_WORDS));
// The English list must end in exactly one newline, with no blank line after its last word.
static_assert(ENGLISH_WORDS.ends_with("\n") && !ENGLISH_WORDS.ends_with("\n\n"));
static_assert(count_words(VIETNAMESE_SYLLABLES) == 603);
static_assert(strictly_ascending(VIETNAMESE_SYLLABLES));

}  // namespace

// Opens, checks the kind and size of the file, reads it whole, then checks its encoding. A missing
// file is reported apart from every other failure, so callers can treat it as "use the defaults"
// rather than as an error.
std::variant<std::string, NoConfigFile, ConfigError> read_config_text(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return NoConfigFile{std::strerror(error)};
    return ConfigError{std::strerror(error)};
  }
  // Every failure after the open goes through `refuse`, so each of those exits closes the
  // descriptor before returning.
  const auto refuse = [fd](std::string why) {
    ::close(fd);
    return ConfigError{std::move(why)};
  };
  struct stat status {};
  if (::fstat(fd, &status) != 0) return refuse(std::strerror(errno));
  // Opening a directory read-only succeeds, so this case is caught here and reported with the
  // directory error code.
  if (S_ISDIR(status.st_mode)) return refuse(std::strerror(EISDIR));
  if (!S_ISREG(status.st_mode)) return refuse("không phải tệp thường (FIFO, thiết bị hay socket)");
  const std::string too_large = "tệp quá lớn (hơn " + std::to_string(MAX_CONFIG_BYTES) + " byte)";
  // The size is checked before reading so that an oversized file is refused without being loaded.
  if (static_cast<std::uint64_t>(status.st_size) > MAX_CONFIG_BYTES) return refuse(too_large);
  std::string text;
  std::array<char, 16384> buffer;
  while (true) {
    const ssize_t read_bytes = ::read(fd, buffer.data(), buffer.size());
    if (read_bytes < 0 && errno == EINTR) continue;
    if (read_bytes < 0) return refuse(std::strerror(errno));
    if (read_bytes == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(read_bytes));
    // The size from `fstat` is only a snapshot, so the limit is checked again as data arrives.
    if (text.size() > MAX_CONFIG_BYTES) return refuse(too_large);  // it grew while being read
  }
  ::close(fd);
  // The descriptor is already closed here, so this error is returned directly rather than through
  // `refuse`.
  if (!core::is_utf8(text)) return ConfigError{"stream did not contain valid UTF-8"};
  return text;
}

std::variant<Config, NoConfigFile, ConfigError> read_config_file(const std::filesystem::path& path,
                                                                 ConfigNotes* notes) {
  // A missing file and a read failure are passed through unchanged; only text that was read goes
  // on to be parsed.
  std::variant<std::string, NoConfigFile, ConfigError> text = read_config_text(path);
  if (auto* none = std::get_if<NoConfigFile>(&text)) return std::move(*none);
  if (auto* error = std::get_if<ConfigError>(&text)) return std::move(*error);
  std::variant<Config, ConfigError> read = read_config(std::get<std::string>(text), notes);
  if (auto* error = std::get_if<ConfigError>(&read)) return std::move(*error);
  return std::move(std::get<Config>(read));
}

// Any outcome other than a parsed configuration falls back to the defaults; `refused_` is told
// only of real errors, never of a missing file.
Config JsonFileConfigStore::load() {
  std::variant<Config, NoConfigFile, ConfigError> read = read_config_file(path_);
  if (Config* config = std::get_if<Config>(&read)) return std::move(*config);
  if (const ConfigError* error = std::get_if<ConfigError>(&read); error && refused_) refused_(*error);
  return Config::defaults();
}

namespace {

// Creates the missing directories above `file`, each readable by its owner only.
bool make_parents(const std::filesystem::path& file) {
  // Walks upward until it reaches a directory that exists, then creates the missing ones top-down.
  // For `/a/b/c/file` with only `/a` present, `missing` holds `/a/b/c` and `/a/b`, and the loop
  // below creates `/a/b` first.
  std::vector<std::filesystem::path> missing;
  std::error_code error;
  for (std::filesystem::path dir = file.parent_path(); !dir.empty() && !std::filesystem::exists(dir, error);
       dir = dir.parent_path()) {
    // An error from `exists` means the walk cannot tell what is missing, so it gives up rather
    // than guessing.
    if (error) return false;
    missing.push_back(dir);
    // The root is its own parent; stopping here ends the walk even when nothing on the path
    // exists.
    if (dir == dir.parent_path()) break;
  }
  for (auto dir = missing.rbegin(); dir != missing.rend(); ++dir) {
    // A directory that appeared in the meantime is not an error.
    if (::mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

void JsonFileConfigStore::save(const Config& config) {
  // Failures are dropped: the session keeps its configuration in memory and the user is not told.
  std::error_code error;
  // A symbolic link stays a link: the file it points to is the one replaced.
  std::filesystem::path target = std::filesystem::canonical(path_, error);
  // `canonical` fails when the file does not exist yet, and then the path is used as given.
  if (error) target = path_;
  std::variant<std::string, NoConfigFile, ConfigError> current = read_config_text(target);
  // A file that did not load holds what the user wrote, mistakes and all: it is theirs to mend.
  if (std::holds_alternative<ConfigError>(current)) return;
  const bool exists = std::holds_alternative<std::string>(current);
  std::string text;
  if (exists) {
    std::variant<std::string, ConfigError> changed =
        with_app_modes(std::get<std::string>(current), config.app_modes);
    // Nothing is written when the member cannot be changed, or when changing it leaves the text
    // exactly as it was.
    if (!std::holds_alternative<std::string>(changed) ||
        std::get<std::string>(changed) == std::get<std::string>(current))
      return;
    text = std::move(std::get<std::string>(changed));
  } else {
    // Without a file, only a configuration that has application modes is worth creating a file
    // for.
    if (config.app_modes.empty()) return;
    // A first file keeps the built-in profiles in force: without the `app_profiles` member a file
    // applies none.
    text = std::get<std::string>(with_app_modes("{\n  \"app_profiles\": {}\n}", config.app_modes));
    if (!make_parents(target)) return;
  }
  struct stat existing {};
  // The existing file's mode is read so that the replacement can be given the same permissions.
  if (exists && ::stat(target.c_str(), &existing) != 0) return;
  // The new text goes to a temporary file beside the target, which then replaces it in one rename: a
  // crash or a full disk leaves the old file or the new one, never a part of either.
  static std::atomic<unsigned> counter{0};
  // The name is a dot, the target's file name, a marker, the process id and a per-process counter,
  // for example `.config.json.lumaret-4242-0`. The process id keeps names apart across processes
  // and the atomic counter keeps them apart across threads; `O_EXCL` still refuses any name that
  // already exists.
  std::string name(".");
  name += target.filename().string();
  name += ".lumaret-";
  name += std::to_string(::getpid());
  name += '-';
  name += std::to_string(counter++);
  const std::filesystem::path temporary = target.parent_path() / name;
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // A replacement gets the old file's permission bits; a new file keeps the 0600 it was created
  // with.
  bool ok = !exists || ::fchmod(fd, existing.st_mode & 07777) == 0;
  // `fsync` runs before the rename so that the name never points at data still only in memory.
  ok = ok && write_all(fd, text) && ::fsync(fd) == 0;
  // The descriptor is closed even after a failed write, and a failed close also fails the save.
  ok = ::close(fd) == 0 && ok;
  // On any failure the temporary file is removed and the target is left as it was.
  if (!ok || ::rename(temporary.c_str(), target.c_str()) != 0) ::unlink(temporary.c_str());
}

// Each blank-separated word of the two lists goes into its own set; lookups below are exact
// matches.
WordListDictionary WordListDictionary::defaults() {
  WordListDictionary dictionary;
  for_each_word(ENGLISH_WORDS, [&](std::string_view word) { dictionary.english_.insert(word); });
  for_each_word(VIETNAMESE_SYLLABLES, [&](std::string_view word) { dictionary.vietnamese_.insert(word); });
  return dictionary;
}

bool WordListDictionary::is_english(std::string_view word) const {
  return english_.contains(word);
}

bool WordListDictionary::is_vietnamese(std::string_view word) const {
  return vietnamese_.contains(word);
}

namespace {

// The lists are built once, on first use, and that construction is thread-safe under the
// language's rules for function-local statics. Every `SharedWordLists` reads this same instance.
const WordListDictionary& process_word_lists() {
  static const WordListDictionary lists = WordListDictionary::defaults();
  return lists;
}

}  // namespace

bool SharedWordLists::is_english(std::string_view word) const {
  return process_word_lists().is_english(word);
}

bool SharedWordLists::is_vietnamese(std::string_view word) const {
  return process_word_lists().is_vietnamese(word);
}

}  // namespace lumaret::engine
