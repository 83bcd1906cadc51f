/*
 * Turns an outbox entry and its delivery state into header text and back. Writing goes through
 * HeaderWriter, which escapes values line by line; reading goes through HeaderReader, which first
 * splits the whole header into named values and then hands them out by name, so line order in the
 * file does not matter. Each parser takes every field it knows, refuses leftovers, and returns a
 * result only after its checks have passed; otherwise it returns nullopt and sets a reason. Two
 * further functions copy the logged fields out of a run state and into a fresh one.
 */
#include "outbox/outbox_entry.h"

#include <charconv>
#include <limits>
#include <map>
#include <type_traits>
#include <vector>

namespace quillet {
namespace {

constexpr std::string_view kEntryMagic = "quillet-outbox 1";
// The first line is compared whole, so an entry header is refused where a state is expected and
// the other way round.
constexpr std::string_view kStateMagic = "quillet-outbox-state 1";
// Far beyond any message a server takes, and far from overflowing anything.
constexpr std::uint64_t kMaxMessageSize = std::uint64_t{1} << 40;

// Every byte outside printable ASCII, and "%" itself, as %XX: a value is one line of any bytes.
std::string encoded(std::string_view value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // Where char is signed, a byte from 0x80 up would be negative, and the shift below would index
    // outside kHex; the unsigned value keeps both halves in 0 to 15.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f || c == '%') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    } else {
      out += c;
    }
  }
  return out;
}

// Value of one hex digit in either case ('C' gives 12), or -1 for any other character.
int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// Undoes encoded(): "%41" gives 4 * 16 + 1 = 65, an "A". A cut-off or non-hex escape gives
// nullopt, while bytes that are not escaped pass through unchanged.
std::optional<std::string> decoded(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out += value[i];
      continue;
    }
    // Both digits must lie inside the value: "%41" passes with 2 < 3, "%4" is refused with 2 >= 2.
    if (i + 2 >= value.size())
      return std::nullopt;
    int high = hexValue(value[i + 1]);
    int low = hexValue(value[i + 2]);
    if (high < 0 || low < 0)
      return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    // Steps over the two digits; the loop's own step covers the "%".
    i += 2;
  }
  return out;
}

// True for any byte below 0x20, tab and line breaks included, and for DEL. Bytes from 0x80 up
// pass, so text that is not ASCII is accepted.
bool hasControlCharacter(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f)
      return true;
  }
  return false;
}

// Empty, or one "Bcc:" header field: its line breaks only fold it and end it, so that what is put
// in front of the message for the mail APIs cannot add a field of its own.
bool isBccField(std::string_view field) {
  if (field.empty())
    return true;
  // The shortest field accepted here is "Bcc:" with its line break, 6 bytes. The match is
  // case-sensitive.
  if (field.substr(0, 4) != "Bcc:" || field.size() < 6 || field.substr(field.size() - 2) != "\r\n")
    return false;
  // The closing line break is cut off first, so any CR or LF left in the body has to be part of a
  // fold.
  std::string_view body = field.substr(0, field.size() - 2);
  for (std::size_t at = 0; at < body.size(); ++at) {
    unsigned char c = static_cast<unsigned char>(body[at]);
    // A line break counts as a fold only when a space or tab follows. In "Bcc: x\r\n y" the CR is
    // at 6 and the space at 8, so the loop goes on at 8. In "Bcc: x\r\nTo: y" a "T" follows, and
    // the CR fails the test below.
    if (c == '\r' && at + 2 < body.size() && body[at + 1] == '\n' &&
        (body[at + 2] == ' ' || body[at + 2] == '\t')) {
      ++at;
      continue;
    }
    if (c < 0x20 ? c != '\t' : c == 0x7f)
      return false;
  }
  return true;
}

// Lines "name value" written in order.
class HeaderWriter {
 public:
  explicit HeaderWriter(std::string_view magic) : text_(magic) { text_ += '\n'; }
  // Only the value is escaped. The name must already be lower-case letters, digits and hyphens, or
  // read() refuses the line.
  void add(std::string_view name, std::string_view value) {
    text_.append(name).append(" ").append(encoded(value)).append("\n");
  }
  void addNumber(std::string_view name, std::uint64_t value) { add(name, std::to_string(value)); }
  void addNumber(std::string_view name, std::int64_t value) { add(name, std::to_string(value)); }
  void addFlag(std::string_view name, bool value) { add(name, value ? "1" : "0"); }
  // Adds the empty line that ends the header and moves the text out, so it is the last call on a
  // writer.
  std::string finish() { return std::move(text_) + "\n"; }

 private:
  std::string text_;
};

// Shared by the entry header and the state file, so both hold the same four fields that
// takeState() reads back.
void addState(HeaderWriter& writer, const EntryState& state) {
  // An int converts equally well to either addNumber() overload; without the cast the call would
  // be ambiguous.
  writer.addNumber("attempts", static_cast<std::int64_t>(state.attempts));
  writer.addNumber("last-attempt", state.lastAttempt);
  writer.add("last-reason", state.lastReason);
  writer.add("mark", markName(state.mark));
}

// The lines of a header or state file, read whole: single names once, "rcpt" any number of times.
class HeaderReader {
 public:
  // Reads the lines of `text` up to the empty line that ends them. False with `problem` set.
  bool read(std::string_view text, std::string_view magic, std::size_t* size,
            std::string* problem) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos || text.substr(0, end) != magic) {
      *problem = "it is not an outbox file of this version of quillet";
      return false;
    }
    // Always the start of the next unread line; once the empty line is met it is the offset just
    // past the header.
    std::size_t at = end + 1;
    for (;;) {
      end = text.find('\n', at);
      // The limit applies to the offset of each line end from the start of the text, not to the
      // length of one line. It also stops the search from running on through a long message when
      // the empty line is lost.
      if (end == std::string_view::npos || end > kMaxEntryHeaderSize) {
        *problem = "its header has no end";
        return false;
      }
      std::string_view line = text.substr(at, end - at);
      at = end + 1;
      if (line.empty())
        break;
      // Splits at the first space, so a value may contain spaces or be empty, but a line with no
      // space at all is damaged.
      std::size_t space = line.find(' ');
      std::optional<std::string> value =
          space == std::string_view::npos ? std::nullopt : decoded(line.substr(space + 1));
      // Field names are ours: lower-case words joined by hyphens. Anything else is damage, and
      // is never quoted in a reason.
      bool plainName = space > 0 && space != std::string_view::npos;
      for (std::size_t i = 0; plainName && i < space; ++i)
        plainName = (line[i] >= 'a' && line[i] <= 'z') || (line[i] >= '0' && line[i] <= '9') ||
                    line[i] == '-';
      if (!value || !plainName) {
        *problem = "a line of its header is damaged";
        return false;
      }
      std::string name(line.substr(0, space));
      // Recipients stay out of values_, in file order and with repeats kept. allTaken() therefore
      // does not see them, and each parser has to look at recipients() itself.
      if (name == "rcpt") {
        recipients_.push_back(std::move(*value));
      } else if (!values_.emplace(std::move(name), std::move(*value)).second) {
        *problem = "a field of its header is there twice";
        return false;
      }
    }
    *size = at;
    return true;
  }

  // Takes the text field `name` into `out`; false (with `problem`) when it is missing.
  bool take(const char* name, std::string* out) {
    auto found = values_.find(name);
    if (found == values_.end()) {
      problem_ = std::string("its field ") + name + " is missing";
      return false;
    }
    *out = std::move(found->second);
    values_.erase(found);
    return true;
  }
  bool take(const char* name, bool* out) {
    std::string text;
    if (!take(name, &text))
      return false;
    if (text != "0" && text != "1")
      return bad(name);
    *out = text == "1";
    return true;
  }
  // Accepts a decimal number from 0 to `most`, both included. Both arguments must have the same
  // type, since Number is deduced from each.
  template <typename Number>
  bool take(const char* name, Number* out, Number most) {
    std::string text;
    if (!take(name, &text))
      return false;
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    bool negative = false;
    if constexpr (std::is_signed_v<Number>)
      negative = value < 0;
    // The end check refuses trailing characters such as "12x", which from_chars alone would accept
    // as 12. Empty text and overflow come back as errors.
    if (error != std::errc() || end != text.data() + text.size() || negative || value > most)
      return bad(name);
    *out = value;
    return true;
  }
  bool takeMark(EntryMark* mark) {
    std::string text;
    if (!take("mark", &text))
      return false;
    // Compares with the names markName() writes, so a new mark has to be added to this list too or
    // its files are refused.
    for (EntryMark known : {EntryMark::waiting, EntryMark::handingOver, EntryMark::inDoubt}) {
      if (text == markName(known)) {
        *mark = known;
        return true;
      }
    }
    return bad("mark");
  }
  // Stops at the first field that fails, leaving its reason in problem_. The last reason was
  // unescaped on reading, so an encoded line break shows up only here and is refused.
  bool takeState(EntryState* state) {
    return take("attempts", &state->attempts, 1000000) &&
           take("last-attempt", &state->lastAttempt,
                std::numeric_limits<std::int64_t>::max() / 2) &&
           take("last-reason", &state->lastReason) && takeMark(&state->mark) &&
           (state->lastReason.find_first_of("\r\n") == std::string::npos || bad("last-reason"));
  }

  std::vector<std::string>& recipients() { return recipients_; }
  // Whether every field was taken: a field this version does not know means another writer.
  bool allTaken() {
    if (values_.empty())
      return true;
    problem_ = "its field " + values_.begin()->first + " is not known";
    return false;
  }
  const std::string& problem() const { return problem_; }
  // Returns false so that a check can record its reason and fail in one expression.
  bool bad(std::string_view name) {
    problem_ = "its field " + std::string(name) + " is not usable";
    return false;
  }

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> recipients_;
  // Set by the take functions and allTaken(); read() reports through its own parameter instead. It
  // stays empty while they succeed, which parsedEntryState() relies on.
  std::string problem_;
};

}  // namespace

// These strings are stored in files: changing one makes entries already written with it
// unreadable. Any value other than the first two gives "in-doubt".
const char* markName(EntryMark mark) {
  switch (mark) {
    case EntryMark::waiting:
      return "waiting";
    case EntryMark::handingOver:
      return "handing-over";
    case EntryMark::inDoubt:
      break;
  }
  return "in-doubt";
}

// Whether the attachment was found and its size come from the run state, the rest from its
// options. sentRunState() copies the same fields back, so a field added to one belongs in the
// other.
LoggedSend loggedSendOf(const RunState& state) {
  const MailOptions& options = state.options;
  LoggedSend logged;
  logged.from = options.from;
  logged.to = options.to;
  logged.cc = options.cc;
  logged.bcc = options.bcc;
  logged.replyTo = options.replyTo;
  logged.subject = options.subject;
  logged.server = options.server;
  logged.port = options.port;
  logged.attachmentGiven = options.attachmentGiven;
  logged.attachmentFound = state.attachmentFound;
  logged.attachment = options.attachment;
  logged.attachmentSize = state.attachmentSize;
  return logged;
}

RunState sentRunState(const LoggedSend& logged) {
  RunState state;
  MailOptions& options = state.options;
  options.from = logged.from;
  options.to = logged.to;
  options.cc = logged.cc;
  options.bcc = logged.bcc;
  options.replyTo = logged.replyTo;
  options.subject = logged.subject;
  options.server = logged.server;
  options.port = logged.port;
  options.attachmentGiven = logged.attachmentGiven;
  options.attachment = logged.attachment;
  state.attachmentFound = logged.attachmentFound;
  state.attachmentSize = logged.attachmentSize;
  // The one value not copied from `logged`: it makes the record that of a sent message.
  state.submissionResult = 0;
  return state;
}

// Must stay in step with parsedEntryHeader(): a name written but not taken there is refused as
// unknown, and one taken but not written is refused as missing.
std::string serializedEntryHeader(const OutboxEntry& entry) {
  HeaderWriter writer(kEntryMagic);
  writer.addNumber("created", entry.created);
  const ServerSettings& settings = entry.settings;
  writer.add("server", settings.server);
  writer.add("port", settings.port);
  writer.addFlag("auth", settings.authenticate);
  writer.addFlag("ssl", settings.useSsl);
  writer.add("user", settings.userName);
  writer.add("sender", settings.senderAddress);
  writer.add("password", settings.password);
  writer.add("mail-from", entry.envelope.mailFrom);
  // One line for each recipient, the only name that may repeat.
  for (const std::string& recipient : entry.envelope.recipients)
    writer.add("rcpt", recipient);
  writer.add("smtputf8", entry.envelope.smtpUtf8Address);
  writer.add("bcc-field", entry.envelope.bccField);
  const LoggedSend& logged = entry.logged;
  writer.add("log-from", logged.from);
  writer.add("log-to", logged.to);
  writer.add("log-cc", logged.cc);
  writer.add("log-bcc", logged.bcc);
  writer.add("log-reply-to", logged.replyTo);
  writer.add("log-subject", logged.subject);
  writer.add("log-server", logged.server);
  writer.add("log-port", logged.port);
  writer.addFlag("log-attachment-given", logged.attachmentGiven);
  writer.addFlag("log-attachment-found", logged.attachmentFound);
  writer.add("log-attachment", logged.attachment);
  // An attachment whose size was not measured shows no size: written as empty.
  writer.add("log-attachment-size",
             logged.attachmentSize ? std::to_string(*logged.attachmentSize) : std::string());
  writer.addNumber("message-size", entry.messageSize);
  addState(writer, entry.state);
  return writer.finish();
}

std::optional<OutboxEntry> parsedEntryHeader(std::string_view text, std::size_t* headerSize,
                                             std::string* problem) {
  HeaderReader reader;
  if (!reader.read(text, kEntryMagic, headerSize, problem))
    return std::nullopt;
  OutboxEntry entry;
  ServerSettings& settings = entry.settings;
  LoggedSend& logged = entry.logged;
  // Held as text because empty has a meaning here, no measured size, which the numeric take()
  // would refuse.
  std::string attachmentSize;
  // The chain stops at the first failure, so the reason names that field. allTaken() has to come
  // last, when only unknown names can be left.
  bool complete =
      reader.take("created", &entry.created, std::numeric_limits<std::int64_t>::max() / 2) &&
      reader.take("server", &settings.server) && reader.take("port", &settings.port) &&
      reader.take("auth", &settings.authenticate) && reader.take("ssl", &settings.useSsl) &&
      reader.take("user", &settings.userName) && reader.take("sender", &settings.senderAddress) &&
      reader.take("password", &settings.password) &&
      reader.take("mail-from", &entry.envelope.mailFrom) &&
      reader.take("smtputf8", &entry.envelope.smtpUtf8Address) &&
      reader.take("bcc-field", &entry.envelope.bccField) && reader.take("log-from", &logged.from) &&
      reader.take("log-to", &logged.to) && reader.take("log-cc", &logged.cc) &&
      reader.take("log-bcc", &logged.bcc) && reader.take("log-reply-to", &logged.replyTo) &&
      reader.take("log-subject", &logged.subject) && reader.take("log-server", &logged.server) &&
      reader.take("log-port", &logged.port) &&
      reader.take("log-attachment-given", &logged.attachmentGiven) &&
      reader.take("log-attachment-found", &logged.attachmentFound) &&
      reader.take("log-attachment", &logged.attachment) &&
      reader.take("log-attachment-size", &attachmentSize) &&
      reader.take("message-size", &entry.messageSize, kMaxMessageSize) &&
      reader.takeState(&entry.state) && reader.allTaken();
  if (!complete) {
    *problem = reader.problem();
    return std::nullopt;
  }
  entry.envelope.recipients = std::move(reader.recipients());
  // Empty leaves the size unset, which stays distinct from a measured size of "0".
  if (!attachmentSize.empty()) {
    std::uint64_t size = 0;
    auto [end, error] =
        std::from_chars(attachmentSize.data(), attachmentSize.data() + attachmentSize.size(), size);
    if (error != std::errc() || end != attachmentSize.data() + attachmentSize.size()) {
      *problem = "its field log-attachment-size is not usable";
      return std::nullopt;
    }
    logged.attachmentSize = size;
  }
  // What goes into command lines must be able to: one line each, nothing empty.
  bool addressesUsable = !entry.envelope.mailFrom.empty() &&
                         !hasControlCharacter(entry.envelope.mailFrom) &&
                         !entry.envelope.recipients.empty();
  // One empty recipient, or one with a control character, refuses the whole entry instead of being
  // dropped from the list.
  for (const std::string& recipient : entry.envelope.recipients)
    addressesUsable = addressesUsable && !recipient.empty() && !hasControlCharacter(recipient);
  if (!addressesUsable || hasControlCharacter(entry.envelope.smtpUtf8Address) ||
      !isBccField(entry.envelope.bccField)) {
    *problem = "its envelope is not usable";
    return std::nullopt;
  }
  if (settings.server.empty() || hasControlCharacter(settings.server)) {
    *problem = "its server is not usable";
    return std::nullopt;
  }
  return entry;
}

std::string serializedEntryState(const EntryState& state) {
  HeaderWriter writer(kStateMagic);
  addState(writer, state);
  return writer.finish();
}

std::optional<EntryState> parsedEntryState(std::string_view text, std::string* problem) {
  HeaderReader reader;
  std::size_t size = 0;
  if (!reader.read(text, kStateMagic, &size, problem))
    return std::nullopt;
  EntryState state;
  // A state must fill its text exactly. Recipient lines or bytes after the empty line leave the
  // reader's problem empty, and that selects the "more than a state" reason.
  if (!reader.takeState(&state) || !reader.allTaken() || !reader.recipients().empty() ||
      size != text.size()) {
    *problem = reader.problem().empty() ? "it holds more than a state" : reader.problem();
    return std::nullopt;
  }
  return state;
}

}  // namespace quillet
