/*
 * Gives one HTML page its nonces and the matching policy header. The policy text is parsed into
 * directives, each placeholder in the page is replaced by a number, and those numbers join the
 * hashes as sources of script-src or style-src before the policy is written out again. Page and
 * header are valid only as a pair, because both carry the numbers drawn in the same call. The
 * nonce source is passed in, and system_random_nonce has the matching signature.
 */
#include "app/content_security.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace zuvavir::desktop {

namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    // Runs of blanks and trailing blanks produce no empty words.
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  std::size_t start = 0;
  // The bound is inclusive so that an empty last piece is handled like others: for "a;" start
  // becomes 2, yields no words, then becomes 3 and ends the loop.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    auto words = split_words(policy.substr(start, end - start));
    if (!words.empty()) {
      Directive d{std::move(words.front()), {}};
      // The first word was already moved into the name, so sources begin at the second.
      d.sources.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
      directives.push_back(std::move(d));
    }
    start = end + 1;
  }
  return directives;
}

std::string write_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const Directive& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

// Each occurrence gets its own number, in the order of the occurrences.
std::vector<std::uint64_t> fill_placeholders(std::string& html, std::string_view placeholder,
                                             const NonceSource& next_nonce) {
  std::vector<std::uint64_t> numbers;
  std::size_t at = 0;
  while ((at = html.find(placeholder, at)) != std::string::npos) {
    const std::uint64_t n = next_nonce();
    const std::string text = std::to_string(n);
    html.replace(at, placeholder.size(), text);
    // Searching resumes after the inserted number, so replaced text is never scanned again.
    at += text.size();
    numbers.push_back(n);
  }
  return numbers;
}

void extend_directive(std::vector<Directive>& directives, std::string_view name,
                      const std::vector<std::uint64_t>& numbers,
                      const std::vector<std::string_view>& hashes) {
  // With nothing to add the policy must stay as it is; creating an empty script-src here would
  // stop scripts from falling back to default-src.
  if (numbers.empty() && hashes.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(),
                         [&](const Directive& d) { return d.name == name; });
  if (it == directives.end()) {
    directives.push_back(Directive{std::string(name), {}});
    // push_back may reallocate the vector, so the iterator is taken afresh.
    it = std::prev(directives.end());
  }
  // A newly created directive no longer inherits from default-src, so the page's own origin has to
  // be named; the check avoids a duplicate where it is already listed.
  if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end()) {
    it->sources.emplace_back("'self'");
  }
  for (std::uint64_t n : numbers) it->sources.push_back("'nonce-" + std::to_string(n) + "'");
  for (std::string_view h : hashes) it->sources.emplace_back(h);
}

}  // namespace

SecuredPage secure_html_page(std::string html, std::string_view policy,
                             std::span<const std::string_view> script_hashes,
                             std::span<const std::string_view> page_script_hashes,
                             const NonceSource& next_nonce) {
  std::vector<Directive> directives = parse_policy(policy);

  // Scripts are filled before styles, which fixes the order in which numbers are drawn from
  // next_nonce.
  const auto script_numbers = fill_placeholders(html, script_nonce_placeholder, next_nonce);
  // Hashes shared by the whole set and those of this page are merged, so either kind alone is
  // enough to extend script-src.
  std::vector<std::string_view> script_sources(script_hashes.begin(), script_hashes.end());
  script_sources.insert(script_sources.end(), page_script_hashes.begin(), page_script_hashes.end());
  extend_directive(directives, "script-src", script_numbers, script_sources);

  const auto style_numbers = fill_placeholders(html, style_nonce_placeholder, next_nonce);
  extend_directive(directives, "style-src", style_numbers, {});

  return SecuredPage{std::move(html), write_policy(directives)};
}

std::uint64_t system_random_nonce() {
  std::uint64_t value = 0;
  auto* out = reinterpret_cast<unsigned char*>(&value);
  std::size_t filled = 0;
  while (filled < sizeof value) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from the bytes already filled.
    const ssize_t n = getrandom(out + filled, sizeof value - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      std::abort();  // the system random source is treated as infallible
    }
  }
  return value;
}

}  // namespace zuvavir::desktop
