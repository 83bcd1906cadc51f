// Options files, plain and scrambled. A scrambled file holds the options text XORed byte by byte
// with the options key repeated to the text's length; it has no header, and a text byte equal to
// the key byte becomes a zero byte in the file. A file is taken as scrambled by its name alone:
// it contains ".encrypt".
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "system/file_system.h"

namespace quillet {

// `data` XORed with `key` repeated to its length. Every byte value, zero included, is carried
// over; the result has the length of `data`. Applying it twice with one key gives `data` back.
// `key` must not be empty.
std::string scrambleBytes(std::string_view data, std::string_view key);

// How the -encrypt run mode ended.
enum class EncryptOutcome {
  written,            // the scrambled copy is complete
  inputUnreadable,    // the plain file cannot be opened or read
  nothingToScramble,  // its text holds neither "-server" nor "-pass"
  copyUnwritable,     // the copy cannot be written
};

// The -encrypt run mode: reads the plain options file `name` whole, takes its text up to the first
// zero byte and writes the text scrambled with `key` to `name` + ".encrypt", readable and writable
// by its owner only (it usually holds a password), replacing any earlier copy. Messages go to
// `out`, one per outcome, and for the first two one more line on `err` says why (line breaks in
// the name it quotes shown as spaces, so that it stays one line):
//  - inputUnreadable: "Failed to open input file [name]" (and the system's reason);
//  - nothingToScramble: the two-line "Failed to encrypt input file" message (and what an options
//    file holds); nothing is written;
//  - copyUnwritable: "Failed to write encrypted file [copy]: reason" (an earlier copy is then left
//    as it was);
//  - written: "Encrypt file name to copy successfully", printed only once the copy is complete.
EncryptOutcome encryptOptionsFile(const std::string& name, std::string_view key,
                                  FileSystem& fileSystem, std::ostream& out, std::ostream& err);

// Reads the options file named by `inputFile` whole and gives its options text in `text`: the
// content, unscrambled with `key` when the name contains ".encrypt", up to its first zero byte.
// Returns false after printing "Input file [inputFile] open failure" on `out`, and the system's
// reason in one line on `err` (line breaks in the name it quotes shown as spaces), when the file
// cannot be opened or read (an empty name included): the run must end with exit status 1.
[[nodiscard]] bool readOptionsFile(const std::string& inputFile, std::string_view key,
                                   FileSystem& fileSystem, std::ostream& out, std::ostream& err,
                                   std::string* text);

// Warns on `err`, in one line, when the options file `inputFile` that gave `text` keeps a password
// where others can read it: a plain file (its name holds no ".encrypt") whose text holds "-pass",
// which selects the password wherever it stands, and which users other than its owner may read.
// The line suggests chmod 600 and -encrypt. Prints nothing in any other case; the run goes on.
void warnIfPasswordExposed(const std::string& inputFile, std::string_view text,
                           FileSystem& fileSystem, std::ostream& err);

}  // namespace quillet
