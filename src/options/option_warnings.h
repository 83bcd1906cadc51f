// Warnings about what the option grammar does without a word, for a person who does not know it
// yet: option names found inside values, an options file that gave nothing, a second options file
// passed over, switches that are neither 0 nor 1. Each is one line meant for standard error; none
// changes what the run does, and none shows a password.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "options/mail_options.h"
#include "options/option_text.h"

namespace quillet {

// The warnings for a run whose options came from `entries` (the split options file, empty when
// -inputfile names none) and then from `args` (the program's own name first) and ended as
// `options`, in this order, one line each without its line end:
//  - an option name found inside a value (an argument used as a value, or an options file's
//    quoted value that holds a hyphen) whose option kept what it was set to that way: the value,
//    the option it set and to what, and how to write the value so that no name is found in it;
//  - an options file's name segment that names two options before one value (a value without its
//    double quotes, or a remark), when the option it set kept that value;
//  - an options file that set no option at all, with the likely causes (another scramble key,
//    values not in double quotes), or that names another options file, which is not read;
//  - a second -inputfile on the command line, which is not read;
//  - -auth or -ssl neither "0" nor "1", and what it counts as.
// An option later given again (by either source) replaces what a surprising value set: then
// nothing is said, since the run does what its author meant.
std::vector<std::string> optionWarnings(std::span<const std::string> args,
                                        const std::vector<OptionEntry>& entries,
                                        const MailOptions& options);

}  // namespace quillet
