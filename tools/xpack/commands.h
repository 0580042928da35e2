//===- xpack/commands.h - The subcommands of xpack -*- C++ -*-===//
//
// Each subcommand is one function taking the arguments after its name and answering the exit
// status: kExitOk, kExitFailure (the work failed; the reason is on standard error) or kExitUsage
// (the command line is wrong; UsageError has printed why). main() finds the function in its
// table by name.
//
// Threads: the main thread only. Failure: nothing throws out of a subcommand.
//===----------------------------------------------------------------------===//
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace xpack {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

using TArgs = std::vector<std::string>;

// Prints "xpack: PROBLEM" and the usage of the named subcommand; answers kExitUsage.
int UsageError(const std::string& command, const std::string& problem);
// Prints one line naming the nearest of Known to the unknown switch Arg; answers kExitUsage.
int UnknownOption(const std::string& command, const std::string& arg,
                  const std::vector<std::string_view>& known);

// build SCRIPT.xml -o PACKAGE [--payload DIR] [--strict]: writes the install package of a
// script document; prints every fault of the document, and its warnings (errors with --strict).
int Build(const TArgs& args);
extern const char kBuildUsage[];

// dump PACKAGE: prints the package's script as a script document, payloads by size and CRC-32.
int Dump(const TArgs& args);
extern const char kDumpUsage[];

// keygen -p PUBLIC -s SECRET [-f]: writes a new signing key pair (the secret not encrypted).
int Keygen(const TArgs& args);
extern const char kKeygenUsage[];

// sign -s SECRET [-t COMMENT] FILE...: writes FILE.minisig beside each FILE.
int Sign(const TArgs& args);
extern const char kSignUsage[];

// release -s SECRET --product ID --version V [...] -o DIR/NAME FILE...: writes and signs the
// manifest of a release; release --resign OLD signs OLD's files again (new sequence, expiry).
int Release(const TArgs& args);
extern const char kReleaseUsage[];

// setup PRODUCT.ini -o OUT [--base SETUP] [--level N]: writes the one-file setup of a product:
// the generic one-file setup stamped with the product's settings and pictures.
int Setup(const TArgs& args);
extern const char kSetupUsage[];

// The BLAKE2b-512 of a file, read in pieces, and its size (when Size is given); false when it
// cannot be read.
bool HashFile(const std::string& path, std::array<uint8_t, 64>* hash, int64_t* size = nullptr);

}  // namespace xpack
