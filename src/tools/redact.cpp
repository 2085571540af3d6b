// One pass from left to right: at each place the first form that starts there is masked and
// the pass goes on after it. Tool output runs to megabytes while secrets in it are rare, so
// the text between the few places a form can start at is copied in runs; a form starts at a
// separator ("=", ":"), at "-" (a PEM block, a command's option), at "<" (an XML element) or
// at the first letters of a word that begins a token ("ghp_", "eyJ", "bearer ").
#include "tools/redact.h"

#include <algorithm>
#include <array>

#include "text/ascii.h"
#include "text/secret_words.h"
#include "text/utf8.h"

namespace zelk::tools {
namespace {

using text::KeyPlace;

constexpr std::string_view kMask = "***REDACTED***";
constexpr std::string_view kBearerMask = "Bearer ***REDACTED***";
// A JSON Web Token's header is looked for this far: a longer one is no token.
constexpr std::size_t kJwtHeaderScan = 256;
// A command's option is read with the command that stands this far before it on its line.
constexpr std::size_t kCommandLineScan = 1024;
// A command's long option and a key are looked for this far back: a longer run is no name.
constexpr std::size_t kOptionScan = 64;
constexpr std::size_t kKeyScan = 256;
// A PEM label is this long at most: "ENCRYPTED PRIVATE KEY", "PGP PRIVATE KEY BLOCK".
constexpr std::size_t kPemLabelScan = 64;

static_assert(kRedactLookahead > kUrlUserPartScan + 3 + kMask.size(),
              "a URL's user part cut short shows as it stands");
static_assert(kRedactLookahead > kJwtHeaderScan + 4, "a token cut in its header shows as text");

constexpr bool is_lower(char c) {
  return c >= 'a' && c <= 'z';
}
constexpr bool is_letter(char c) {
  return is_lower(c) || (c >= 'A' && c <= 'Z');
}
constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_alnum(char c) {
  return is_letter(c) || is_digit(c);
}
bool is_blank(char c) {
  return c == ' ' || c == '\t';
}
bool is_quote(char c) {
  return c == '"' || c == '\'';
}

// The characters of a key: "spring.datasource.password", "x-api-key", "DB_PASS".
bool is_key_char(char c) {
  return text::is_token_char(c) || c == '.';
}

// What may stand between a separator and its value, a line break included.
bool is_value_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool ends_bearer_token(char c) {
  return is_value_space(c) || c == '"';
}

bool ends_url_authority(char c) {
  return is_value_space(c) || c == '/' || c == '?' || c == '#' || c == '"' || c == '\'' ||
         c == '<' || c == '>' || c == '`';
}

bool starts_bearer(std::string_view s, std::size_t at) {
  static constexpr std::string_view kWord = "bearer ";
  return s.size() - at >= kWord.size() &&
         text::ascii_equals_nocase(s.substr(at, kWord.size()), kWord);
}

bool starts_word(std::string_view s, std::size_t at) {
  return at == 0 || !is_alnum(s[at - 1]);
}

// A token after "bearer ": prose ("the bearer of bad news") has a short lower-case word there.
bool looks_like_bearer_token(std::string_view token) {
  return token.size() >= 16 ||
         std::ranges::any_of(token, [](char c) { return !is_lower(c); });
}

// A URL's user part that is a token rather than a name: "https://ghp_...@github.com".
bool looks_like_token(std::string_view user) {
  if (!user.empty() && text::token_length(user) == user.size()) return true;
  return user.size() >= 20 && std::ranges::all_of(user, text::is_token_char) &&
         std::ranges::any_of(user, is_digit) && std::ranges::any_of(user, is_letter);
}

// A JSON Web Token at `at`: "eyJ" and the rest of its header, a dot and the start of its
// payload; the whole run of its characters and dots goes.
// `run_end`, when past `at`, is where a run of token characters that holds `at` is known to
// reach.
std::size_t jwt_length(std::string_view s, std::size_t at, std::size_t* run_end = nullptr) {
  if (s.substr(at, 3) != "eyJ") return 0;
  std::size_t end = run_end && *run_end > at + 3 ? *run_end : at + 3;
  const std::size_t bound = std::min(s.size(), at + kJwtHeaderScan);
  while (end < bound && text::is_token_char(s[end])) ++end;
  if (run_end) *run_end = end;
  if (end > bound) return 0;
  if (end - at < 10 || end + 2 >= s.size() || s[end] != '.' ||
      !text::is_token_char(s[end + 1]) || !text::is_token_char(s[end + 2])) {
    return 0;
  }
  while (end < s.size() && (text::is_token_char(s[end]) || s[end] == '.')) ++end;
  return end - at;
}

// Line breaks at `at`, real ones or written as "\n" in a quoted text.
std::size_t breaks_after(std::string_view s, std::size_t at, std::size_t end) {
  while (at < end) {
    if (s[at] == '\n' || s[at] == '\r') {
      ++at;
      // An indented block keeps its indent, a diff's line its "+".
      while (at < end && (is_blank(s[at]) || s[at] == '+')) ++at;
    } else if (s[at] == '\\' && at + 1 < end && (s[at + 1] == 'n' || s[at + 1] == 'r')) {
      at += 2;
    } else {
      break;
    }
  }
  return at;
}
std::size_t breaks_before(std::string_view s, std::size_t from, std::size_t at) {
  while (at > from && (is_blank(s[at - 1]) || s[at - 1] == '+')) --at;
  while (at > from) {
    if (s[at - 1] == '\n' || s[at - 1] == '\r') {
      --at;
    } else if (at >= from + 2 && s[at - 2] == '\\' && (s[at - 1] == 'n' || s[at - 1] == 'r')) {
      at -= 2;
    } else {
      break;
    }
  }
  return at;
}

// The key a separator at `at` follows: the key characters before it, past blanks and a
// closing quote ("password = x", "\"api_key\": x", "\\\"api_key\\\": x"), and where it stands.
struct KeyAt {
  std::string_view key;
  std::size_t start = 0;
  KeyPlace place = KeyPlace::text;
  char open_quote = 0;  // a quote opened before the key and not closed after it
};

KeyAt key_before(std::string_view s, std::size_t from, std::size_t at) {
  KeyAt found;
  from = std::max(from, at > kKeyScan ? at - kKeyScan : 0);
  std::size_t end = at;
  while (end > from && is_blank(s[end - 1])) --end;
  bool quoted = false;
  // "$config['password'] = x"
  if (end > from + 1 && s[end - 1] == ']' && is_quote(s[end - 2])) --end;
  if (end > from && is_quote(s[end - 1])) {
    --end;
    quoted = true;
    while (end > from && s[end - 1] == '\\') --end;
  }
  std::size_t start = end;
  while (start > from && is_key_char(s[start - 1])) --start;
  found.key = s.substr(start, end - start);
  found.start = start;
  const char before = start > 0 ? s[start - 1] : '\n';
  if (quoted) {
    found.place = KeyPlace::member;
  } else if ((before == '?' || before == '&') && s[at] == '=') {
    found.place = KeyPlace::query;
  } else if (before == ';') {
    found.place = KeyPlace::connection;
  } else if (is_quote(before)) {
    found.open_quote = before;
  }
  return found;
}

// How a key stands on its line: the width of what leads its line (blanks, a list's "-", a
// diff's "+"), and whether only that and a quote stand before it, so its value may follow on
// a later line that leads deeper.
struct KeyLine {
  std::size_t indent = 0;
  bool alone = false;
};

bool is_lead(char c) {
  return is_blank(c) || c == '-' || c == '+';
}

// The width of what leads the line starting at `at`.
std::size_t lead_width(std::string_view s, std::size_t at) {
  std::size_t end = at;
  while (end < s.size() && is_lead(s[end])) ++end;
  return end - at;
}

KeyLine key_line(std::string_view s, std::size_t key_start) {
  std::size_t at = key_start;
  if (at > 0 && is_quote(s[at - 1])) --at;
  while (at > 0 && is_lead(s[at - 1])) --at;
  if (at > 0 && s[at - 1] != '\n') return {};
  return {std::min(lead_width(s, at), key_start - at), true};
}

// "|", ">", "|-", ">+2": a YAML block scalar's indicator, then only blanks or a comment.
bool is_block_indicator(std::string_view s, std::size_t at) {
  if (at >= s.size() || (s[at] != '|' && s[at] != '>')) return false;
  std::size_t end = at + 1;
  while (end < s.size() && end < at + 3 && (s[end] == '-' || s[end] == '+' || is_digit(s[end]))) {
    ++end;
  }
  while (end < s.size() && is_blank(s[end])) ++end;
  return end == s.size() || s[end] == '\n' || s[end] == '\r' || s[end] == '#';
}

class Masker {
 public:
  explicit Masker(std::string_view in) : in_(in) { out_.reserve(in.size()); }

  std::string run() && {
    while (pos_ < in_.size()) {
      const std::size_t next = next_start(pos_);
      out_.append(in_, pos_, next - pos_);
      pos_ = next;
      if (pos_ < in_.size() && !mask_form()) out_ += in_[pos_++];
    }
    return std::move(out_);
  }

 private:
  // The bytes a form can start at, after a letter or a digit and elsewhere: a token's first
  // letter counts only where a word starts. One look-up a byte, no branch but the one taken.
  static constexpr std::array<std::array<bool, 256>, 2> kStarts = [] {
    std::array<std::array<bool, 256>, 2> starts{};
    for (unsigned char c : std::string_view("-<:=")) starts[0][c] = starts[1][c] = true;
    for (unsigned char c : std::string_view("bBsrgxAnphed")) starts[0][c] = true;
    return starts;
  }();
  static constexpr std::array<bool, 256> kAlnum = [] {
    std::array<bool, 256> alnum{};
    for (int c = 0; c < 256; ++c) alnum[c] = is_alnum(static_cast<char>(c));
    return alnum;
  }();

  std::size_t next_start(std::size_t from) const {
    bool in_word = from > 0 && kAlnum[static_cast<unsigned char>(in_[from - 1])];
    for (; from < in_.size(); ++from) {
      const auto c = static_cast<unsigned char>(in_[from]);
      if (kStarts[in_word][c] && may_start(from)) return from;
      in_word = kAlnum[c];
    }
    return from;
  }

  // The byte after a start that a form needs there.
  bool may_start(std::size_t i) const {
    const char c = in_[i];
    if (c == ':' || c == '=') return true;
    const char next = i + 1 < in_.size() ? in_[i + 1] : '\0';
    switch (c) {
      case '-':
        return next == '-' ||
               ((next == 'p' || next == 'u' || next == 'a') && (i == 0 || is_blank(in_[i - 1])));
      case '<':
        return is_letter(next);
      case 'b':
      case 'B':
        return next == 'e' || next == 'E';
      case 's':
      case 'r':
        return next == 'k';
      case 'g':
        return next == 'h' || next == 'i' || next == 'l';
      case 'x':
        return next == 'o';
      case 'A':
        return next == 'K' || next == 'S' || next == 'I';
      case 'n':
        return next == 'p';
      case 'p':
        return next == 'y' || next == 'a';
      case 'h':
        return next == 'f';
      case 'e':
        return next == 'y';
      default:  // 'd'
        return next == 'e';
    }
  }

  bool mask_form() {
    const char next = pos_ + 1 < in_.size() ? in_[pos_ + 1] : '\0';
    switch (in_[pos_]) {
      case ':':
        return (next == '/' && mask_url_user()) || mask_value_after_key();
      case '=':
        return mask_value_after_key();
      case '-':
        return mask_pem_block() || mask_option();
      case '<':
        return mask_element();
      case 'b':
      case 'B':
        return mask_bearer();
      case 'e':
        return mask_jwt();
      case 'd':
        return mask_define();
      case 'p':
        return next == 'a' ? mask_netrc_password() : mask_token();
      default:
        return mask_token();
    }
  }

  // "bearer " in any case and the token after it, up to a blank or a double quote.
  bool mask_bearer() {
    if (!starts_bearer(in_, pos_)) return false;
    const std::size_t end = bearer_token_end(pos_ + 7);
    if (!looks_like_bearer_token(in_.substr(pos_ + 7, end - pos_ - 7))) return false;
    out_ += kBearerMask;
    pos_ = end;
    return true;
  }

  std::size_t bearer_token_end(std::size_t from) const {
    while (from < in_.size() && !ends_bearer_token(in_[from])) ++from;
    return from;
  }

  // A provider's token by its prefix: the prefix stays, the body goes.
  bool mask_token() {
    const std::size_t length = text::token_length(in_.substr(pos_));
    if (length == 0) return false;
    out_ += text::token_prefix_at(in_.substr(pos_))->prefix;
    out_ += kMask;
    pos_ += length;
    return true;
  }

  bool mask_jwt() {
    const std::size_t length = jwt_length(in_, pos_, &token_run_end_);
    if (length == 0) return false;
    out_ += kMask;
    pos_ += length;
    return true;
  }

  // A PEM block of any private key: the BEGIN and END lines stay, the body between goes. A
  // block whose END the text lacks takes the rest of the text.
  bool mask_pem_block() {
    static constexpr std::string_view kBegin = "-----BEGIN ";
    if (pos_ + 2 >= in_.size() || in_[pos_ + 2] != '-' || in_.substr(pos_, kBegin.size()) != kBegin) {
      return false;
    }
    const std::size_t label = pos_ + kBegin.size();
    const std::size_t close = in_.substr(label, kPemLabelScan).find("-----");
    if (close == std::string_view::npos) return false;
    if (in_.substr(label, close).find("PRIVATE KEY") == std::string_view::npos) return false;
    const std::size_t body = label + close + 5;
    out_.append(in_, pos_, body - pos_);
    const std::size_t end = in_.find("-----END ", body);
    const std::size_t stop = end == std::string_view::npos ? in_.size() : end;
    const std::size_t lead = breaks_after(in_, body, stop);
    out_.append(in_, body, lead - body);
    if (lead < stop) out_ += kMask;
    if (end == std::string_view::npos) {
      pos_ = in_.size();
    } else {
      const std::size_t trail = std::max(lead, breaks_before(in_, lead, stop));
      out_.append(in_, trail, stop - trail);
      pos_ = stop;
    }
    copied_from_ = pos_;
    return true;
  }

  // The commands whose options carry a password, and where each last stood before the pass:
  // each stretch of the text is searched once for each, so options cost no rescan of their
  // line.
  enum Command { kCurl, kMysql, kMysqldump, kMysqladmin, kMariadb, kSshpass, kLogin, kRedisCli };
  static constexpr std::array<std::string_view, 8> kCommands = {
      "curl", "mysql", "mysqldump", "mysqladmin", "mariadb", "sshpass", "login", "redis-cli"};
  struct Recent {
    std::size_t searched = 0;
    std::size_t at = std::string_view::npos;
  };

  // Moves `recent` to the last whole `word` that ends before `before`.
  void search_recent(std::string_view word, Recent& recent, std::size_t before, bool whole) {
    if (before < word.size() || recent.searched + word.size() > before) return;
    const std::string_view head = in_.substr(0, before);
    for (std::size_t at = head.find(word, recent.searched); at != std::string_view::npos;
         at = head.find(word, at + 1)) {
      const std::size_t end = at + word.size();
      if (!whole || ((at == 0 || !is_key_char(in_[at - 1])) && !is_alnum(in_[end]))) {
        recent.at = at;
      }
    }
    recent.searched = before - word.size() + 1;
  }

  // Whether `command` stands before the option at pos_ on its line, at most kCommandLineScan
  // before it.
  bool has_command(Command command) {
    search_recent("\n", newline_, pos_, false);
    Recent& recent = commands_[command];
    search_recent(kCommands[command], recent, pos_, true);
    if (recent.at == std::string_view::npos || pos_ - recent.at > kCommandLineScan) return false;
    return newline_.at == std::string_view::npos || recent.at > newline_.at;
  }

  // The end of a command's argument at `at`: a quoted one or a run up to a blank.
  std::size_t argument_end(std::size_t at) const {
    if (at < in_.size() && is_quote(in_[at])) {
      const std::size_t close = in_.find(in_[at], at + 1);
      return close == std::string_view::npos ? in_.size() : close + 1;
    }
    while (at < in_.size() && !is_value_space(in_[at])) ++at;
    return at;
  }

  // Masks the argument at `at`, keeping its quotes; `after_colon` keeps "user:" of "user:pw".
  bool mask_argument(std::size_t at, bool after_colon) {
    const std::size_t end = argument_end(at);
    std::size_t from = at;
    if (from < end && is_quote(in_[from])) ++from;
    std::size_t to = end;
    if (to > from && is_quote(in_[to - 1]) && to - 1 > at) --to;
    if (after_colon) {
      const std::size_t colon = in_.substr(from, to - from).find(':');
      if (colon == std::string_view::npos || from + colon + 1 == to) return false;
      from += colon + 1;
    }
    if (from >= to) return false;
    out_.append(in_, pos_, from - pos_);
    out_ += kMask;
    out_.append(in_, to, end - to);
    pos_ = end;
    copied_from_ = pos_;
    return true;
  }

  // The password options of commands that take one on their command line: "curl -u user:pw",
  // "mysql -ppw", "sshpass -p pw", "docker login -p pw", "redis-cli -a pw", and any long
  // option that names a secret ("--password pw", "--token pw").
  bool mask_option() {
    const std::size_t name = pos_ + 1;
    if (name >= in_.size()) return false;
    if (in_[name] == '-') {
      if (name + 1 >= in_.size() || !is_letter(in_[name + 1])) return false;
      std::size_t end = name + 1;
      while (end < in_.size() && end - name < kOptionScan && is_key_char(in_[end]) &&
             !(in_[end] == '-' && in_[end - 1] == '-')) {
        ++end;
      }
      const std::string_view option = in_.substr(name + 1, end - name - 1);
      if (end >= in_.size() || option.empty()) return false;
      const bool user = option == "user" && has_command(kCurl);
      if (!user && !text::is_secret_key(option)) return false;
      std::size_t value = end;
      if (in_[value] == '=') {
        if (!user) return false;  // "--password=x" is a key and its value
        ++value;
      } else {
        while (value < in_.size() && is_blank(in_[value])) ++value;
        if (value == end || value >= in_.size() || in_[value] == '-') return false;
      }
      return mask_argument(value, user);
    }
    const char flag = in_[name];
    const std::size_t attached = name + 1;
    if (attached >= in_.size()) return false;
    if (!is_value_space(in_[attached])) {  // "-ppw", "-uuser:pw"
      if (flag == 'u') return has_command(kCurl) && mask_argument(attached, true);
      return flag == 'p' &&
             (has_command(kMysql) || has_command(kMysqldump) || has_command(kMysqladmin) ||
              has_command(kMariadb) || has_command(kSshpass)) &&
             mask_argument(attached, false);
    }
    std::size_t value = attached;
    while (value < in_.size() && is_blank(in_[value])) ++value;
    if (value >= in_.size() || is_value_space(in_[value]) || in_[value] == '-') return false;
    if (flag == 'u') return has_command(kCurl) && mask_argument(value, true);
    if (flag == 'a') return has_command(kRedisCli) && mask_argument(value, false);
    return (has_command(kSshpass) || has_command(kLogin)) && mask_argument(value, false);
  }

  // ".netrc": "machine h login u password pw", on one line or several.
  bool mask_netrc_password() {
    static constexpr std::string_view kWord = "password";
    if (in_.substr(pos_, kWord.size()) != kWord) return false;
    const std::size_t after = pos_ + kWord.size();
    if (after >= in_.size() || !is_blank(in_[after])) return false;
    // The two words before: "login u" or "machine h", a diff's "+" aside.
    std::size_t at = pos_;
    const auto spacing = [&](char c) { return is_value_space(c) || c == '+'; };
    const auto word_before = [&] {
      while (at > 0 && spacing(in_[at - 1])) --at;
      const std::size_t end = at;
      while (at > 0 && end - at < kUrlUserPartScan && !spacing(in_[at - 1])) --at;
      return in_.substr(at, end - at);
    };
    const std::string_view value = word_before();
    const std::string_view word = word_before();
    if (value.empty() || (word != "login" && word != "machine" && word != "account")) return false;
    std::size_t start = after;
    while (start < in_.size() && is_blank(in_[start])) ++start;
    if (start >= in_.size() || is_value_space(in_[start])) return false;
    return mask_argument(start, false);
  }

  // PHP's "define('DB_PASSWORD', 'pw')": a constant that names a secret and its value.
  bool mask_define() {
    static constexpr std::string_view kWord = "define(";
    if (in_.substr(pos_, kWord.size()) != kWord) return false;
    std::size_t at = pos_ + kWord.size();
    while (at < in_.size() && is_blank(in_[at])) ++at;
    if (at >= in_.size() || !is_quote(in_[at])) return false;
    const std::size_t close = in_.find(in_[at], at + 1);
    if (close == std::string_view::npos || close - at > kUrlUserPartScan) return false;
    if (!text::is_secret_key(in_.substr(at + 1, close - at - 1))) return false;
    std::size_t value = close + 1;
    while (value < in_.size() && is_blank(in_[value])) ++value;
    if (value >= in_.size() || in_[value] != ',') return false;
    ++value;
    while (value < in_.size() && is_blank(in_[value])) ++value;
    out_.append(in_, pos_, value - pos_);
    pos_ = value;
    mask_value(Value{});
    return true;
  }

  // "<password>pw</password>": an element that names a secret and the text inside it.
  bool mask_element() {
    std::size_t end = pos_ + 1;
    while (end < in_.size() && end - pos_ <= 64 && (is_key_char(in_[end]) || in_[end] == ':')) {
      ++end;
    }
    if (end >= in_.size() || in_[end] != '>') return false;
    if (!text::is_secret_key(in_.substr(pos_ + 1, end - pos_ - 1), KeyPlace::member)) {
      return false;
    }
    const std::size_t content = end + 1;
    const std::size_t close = in_.find('<', content);
    const std::size_t stop = close == std::string_view::npos ? in_.size() : close;
    const std::string_view inner = in_.substr(content, stop - content);
    if (std::ranges::all_of(inner, is_value_space) || text::is_flag_value(inner)) return false;
    out_.append(in_, pos_, content - pos_);
    out_ += kMask;
    pos_ = stop;
    copied_from_ = pos_;
    return true;
  }

  // "scheme://user:password@host": the password goes, the user and the host stay; a user
  // that is itself a token ("https://ghp_...@github.com") goes.
  bool mask_url_user() {
    if (in_.substr(pos_, 3) != "://") return false;
    const std::size_t start = pos_ + 3;
    const std::size_t bound = std::min(in_.size(), start + kUrlUserPartScan);
    std::size_t end = start;
    while (end < bound && !ends_url_authority(in_[end])) ++end;
    const std::string_view authority = in_.substr(start, end - start);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return false;
    const std::size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) {
      if (!looks_like_token(authority.substr(0, at))) return false;
      out_ += "://";
      out_ += kMask;
      pos_ = start + at;
      return true;
    }
    if (colon + 1 == at) return false;
    out_.append(in_, pos_, 3 + colon + 1);
    out_ += kMask;
    pos_ = start + at;
    return true;
  }

  // How the value after a key is read.
  struct Value {
    bool authorization = false;  // a scheme and then its credential
    bool whole_line = false;     // a header whose whole value is a credential
    KeyPlace place = KeyPlace::text;
    char open_quote = 0;  // the quote the key stands in, which ends the value
    KeyLine line;
  };

  // A separator after a key that names a secret: the separator stays, its value goes.
  bool mask_value_after_key() {
    const char separator = in_[pos_];
    const char next = pos_ + 1 < in_.size() ? in_[pos_ + 1] : '\0';
    if (separator == ':' && next == ':') return false;  // "Token::Kind"
    const KeyAt key = key_before(in_, copied_from_, pos_);
    if (key.key.empty() || !text::is_secret_key(key.key, key.place)) return false;
    out_ += separator;
    ++pos_;
    // "'password' => 'x'", "password := x", "password == x".
    if ((separator == '=' && (next == '>' || next == '=')) || (separator == ':' && next == '=')) {
      out_ += next;
      ++pos_;
    }
    Value value;
    value.authorization = text::is_authorization_key(key.key);
    value.whole_line = text::is_credential_header(key.key);
    value.place = key.place;
    value.open_quote = key.open_quote;
    value.line = key_line(in_, key.start);
    mask_value(value);
    return true;
  }

  bool ends_plain_value(char c, const Value& value) const {
    if (value.whole_line) return c == '\n' || c == '\r' || c == value.open_quote;
    if (is_value_space(c) || c == ',' || c == '}' || c == value.open_quote) return true;
    if (value.place == KeyPlace::query) {
      return c == '&' || c == '#' || is_quote(c) || c == '<' || c == '>' || c == '`' || c == ')';
    }
    return false;
  }

  // White space before a value: on the key's line, or on a later line more deeply indented
  // than the key's ("password:\n  x"), never the next line of a prompt ("Enter password:").
  // Whether a value follows.
  bool skip_to_value(const Value& value) {
    const std::size_t start = pos_;
    std::size_t at = pos_;
    while (at < in_.size() && is_value_space(in_[at])) ++at;
    // Only the white space just read: a search back past it would cross the whole line.
    const std::size_t newline = in_.substr(start, at - start).rfind('\n');
    if (newline != std::string_view::npos) {
      const std::size_t line = start + newline + 1;
      const std::size_t lead = lead_width(in_, line);
      if (!value.line.alone || (at < in_.size() && lead <= value.line.indent)) {
        const std::size_t stop = value.line.alone ? line : in_.find('\n', start);
        out_.append(in_, start, stop - start);
        pos_ = stop;
        return false;
      }
      at = line + lead;
    }
    out_.append(in_, start, at - start);
    pos_ = at;
    return pos_ < in_.size();
  }

  // A quoted value keeps its quotes, escaped ones too ("\\\"v\\\""); an open quote takes the
  // rest of the text.
  void mask_quoted() {
    std::size_t quote = pos_;
    while (in_[quote] == '\\') ++quote;
    const std::string_view opener = in_.substr(pos_, quote + 1 - pos_);
    out_ += opener;
    out_ += kMask;
    std::size_t close = quote + 1;
    while (true) {
      close = in_.find(opener, close);
      if (close == std::string_view::npos || opener.size() > 1) break;
      std::size_t slashes = 0;
      while (close - slashes > quote + 1 && in_[close - slashes - 1] == '\\') ++slashes;
      if (slashes % 2 == 0) break;
      ++close;
    }
    if (close == std::string_view::npos) {
      pos_ = in_.size();
    } else {
      out_ += opener;
      pos_ = close + opener.size();
    }
  }

  // A YAML block scalar: the lines after the indicator that stand deeper than the key's.
  void mask_block(const Value& value) {
    std::size_t line = in_.find('\n', pos_);
    out_.append(in_, pos_, (line == std::string_view::npos ? in_.size() : line) - pos_);
    pos_ = line == std::string_view::npos ? in_.size() : line;
    std::size_t first = std::string_view::npos;
    std::size_t last_end = pos_;
    while (line != std::string_view::npos) {
      const std::size_t start = line + 1;
      const std::size_t text_at = start + lead_width(in_, start);
      const std::size_t next = in_.find('\n', text_at);
      const std::size_t end = next == std::string_view::npos ? in_.size() : next;
      const bool blank = text_at == end || (text_at + 1 == end && in_[text_at] == '\r');
      if (!blank) {
        if (text_at - start <= value.line.indent) break;
        if (first == std::string_view::npos) first = text_at;
        last_end = end > text_at && in_[end - 1] == '\r' ? end - 1 : end;
      }
      line = next;
    }
    if (first == std::string_view::npos) return;
    out_.append(in_, pos_, first - pos_);
    out_ += kMask;
    pos_ = last_end;
  }

  // The value after a separator: white space stays, then a quoted value keeps its quotes,
  // else the run up to a blank, "," or "}" goes. A flag ("false"), an empty value and an
  // object or a list (whose own keys are looked at) stay.
  void mask_value(Value value) {
    while (true) {
      if (!skip_to_value(value)) break;
      const char c = in_[pos_];
      if (is_quote(c) || (c == '\\' && is_escaped_quote(pos_))) {
        mask_quoted();
        break;
      }
      if (c == '{' || c == '[') break;
      // A YAML tag before the value: "api_key: !vault |".
      if (c == '!' && value.line.alone) {
        const std::size_t start = pos_;
        while (pos_ < in_.size() && !is_value_space(in_[pos_])) ++pos_;
        out_.append(in_, start, pos_ - start);
        continue;
      }
      if (value.line.alone && is_block_indicator(in_, pos_)) {
        mask_block(value);
        break;
      }
      const std::size_t start = pos_;
      std::size_t end = pos_;
      while (end < in_.size() && !ends_plain_value(in_[end], value)) ++end;
      const std::string_view plain = in_.substr(start, end - start);
      if (plain.empty() || text::is_flag_value(plain)) break;
      out_ += kMask;
      pos_ = end;
      // "Bearer <token>": the scheme was the value, the token goes too.
      if (pos_ < in_.size() && in_[pos_] == ' ' && plain.size() >= 6 &&
          text::ascii_equals_nocase(plain.substr(plain.size() - 6), "bearer")) {
        out_ += ' ';
        out_ += kMask;
        pos_ = bearer_token_end(pos_ + 1);
        break;
      }
      // Any other scheme of an authorization header: its credential goes too.
      if (value.authorization && pos_ + 1 < in_.size() && in_[pos_] == ' ' &&
          !ends_plain_value(in_[pos_ + 1], value)) {
        out_ += ' ';
        ++pos_;
        value.authorization = false;
        value.line.alone = false;
        continue;
      }
      // A value that is itself a secret key and its separator ("token: password: x"): the
      // next value is that key's.
      if (plain.back() == ':' || plain.back() == '=') {
        const KeyAt inner = key_before(in_, start, start + plain.size() - 1);
        if (!inner.key.empty() && text::is_secret_key(inner.key)) {
          value.authorization = text::is_authorization_key(inner.key);
          value.whole_line = false;
          value.line.alone = false;
          continue;
        }
      }
      break;
    }
    copied_from_ = pos_;
  }

  bool is_escaped_quote(std::size_t at) const {
    while (at < in_.size() && in_[at] == '\\') ++at;
    return at < in_.size() && is_quote(in_[at]);
  }

  std::string_view in_;
  std::string out_;
  std::size_t pos_ = 0;
  // Where the text after the last masked value starts: a key is looked for only there.
  std::size_t copied_from_ = 0;
  std::array<Recent, kCommands.size()> commands_{};
  Recent newline_;
  // The end of the last run of token characters a web token's header was looked for in: a
  // later "eyJ" inside it reads on from there.
  std::size_t token_run_end_ = 0;
};

}  // namespace

std::string redact_secrets(std::string_view text) {
  return Masker(text).run();
}

std::size_t redaction_safe_head(std::string_view head) {
  std::size_t safe = head.size();
  // A URL whose authority the cut reached may have lost the "@" that marks its password.
  const std::size_t window = std::min(head.size(), kUrlUserPartScan + 3);
  const std::size_t scheme = head.rfind("://");
  if (scheme != std::string_view::npos && scheme + window >= head.size()) {
    std::size_t end = scheme + 3;
    while (end < head.size() && !ends_url_authority(head[end])) ++end;
    if (end == head.size()) safe = scheme;
  }
  // Only the run of token characters the head ends in can hold a token the cut shortened: a
  // prefix whose body is short yet, or a web token's header without its dot.
  std::size_t run = safe;
  while (run > 0 && (is_key_char(head[run - 1]))) --run;
  const std::string_view tail = head.substr(0, safe);
  for (std::size_t at = run; at < safe; ++at) {
    if (!starts_word(tail, at)) continue;
    const std::string_view rest = tail.substr(at);
    if (text::token_prefix_at(rest) && text::token_length(rest) == 0) return at;
    if (!rest.starts_with("eyJ")) continue;
    const std::size_t jwt = jwt_length(tail, at);
    if (jwt == 0 && rest.size() < kJwtHeaderScan + 3) return at;
    if (jwt > 0) at += jwt - 1;  // the rest of a whole token is no new one
  }
  return safe;
}

std::string redact_and_clip(std::string_view text, std::size_t max_chars) {
  // A head masks as the whole text does but for its last kRedactLookahead bytes, so a text of
  // megabytes (a call's arguments) is masked only as far as the clip needs, and further only
  // while masking shrank the head below that.
  const std::size_t first = max_chars > text.size() / 4 ? text.size() : 4 * max_chars;
  std::size_t head = std::min(text.size(), first + kRedactLookahead + 1);
  while (true) {
    const bool whole = head == text.size();
    std::string redacted = redact_secrets(text.substr(0, head));
    const std::string_view kept = text::take_chars(redacted, max_chars);
    if (whole && kept.size() == redacted.size()) return redacted;
    // The byte after the kept characters, which also ends the last of them, is settled.
    if (whole || kept.size() + kRedactLookahead < redacted.size()) {
      std::string out(kept);
      out += "\xE2\x80\xA6";
      return out;
    }
    head = std::min(text.size(), head * 2);
  }
}

}  // namespace zelk::tools
