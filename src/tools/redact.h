#pragma once
// The one masker: every text that leaves the host for a model (tool output, diffs, mentioned
// files, the audit log) is masked by it, and the settings pushed to the cloud drop what it
// would change. It masks the value after a key that names a secret (text/secret_words.h) and
// ":", "=" or "=>", YAML blocks and escaped JSON included; tokens by their shape (provider
// prefixes, JSON Web Tokens, "bearer "); a URL's password, or its user when that is a token;
// the passwords of command lines ("curl -u", "mysql -p", "sshpass -p", ".netrc"), of PHP's
// define and of XML elements; and a private key's body between its BEGIN and END lines. Pure
// functions of their input; any bytes are accepted.
#include <cstddef>
#include <string>
#include <string_view>

namespace zelk::tools {

std::string redact_secrets(std::string_view text);

// A URL's user part is looked for this far after its "://": a password in a longer one is
// not seen.
inline constexpr std::size_t kUrlUserPartScan = 256;

// How far before its end the masking of a text's head may differ from the masking of the
// whole text: a form cut short by the end shows as it stands (a URL's user part without its
// "@", an "sk-" key too short yet, a value's mask where more blanks follow). So when the
// masked head is longer than a cap by this much, its first cap bytes are those of the whole.
inline constexpr std::size_t kRedactLookahead = 512;

// The length of `head`, the start of a longer text, that is safe to mask and show: an "sk-"
// key the cut left shorter than masking looks for goes, and so does a URL whose user part
// the cut reached.
std::size_t redaction_safe_head(std::string_view head);

// redact_secrets, then cut to `max_chars` characters with "…" appended when it was longer.
// An ill-formed UTF-8 sequence counts as one character and is never split.
std::string redact_and_clip(std::string_view text, std::size_t max_chars);

}  // namespace zelk::tools
