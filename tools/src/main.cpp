// conduvia-host: the stand-in host program. It loads a module file through its entry points, as
// the workstation does, and shows what the module describes or how one plug-in's session goes.
//
// Exit status: 0 done; 1 the module could not be loaded or driven, or left something behind in
// the host; 2 a bad command line or a bad mixer or script file (then nothing runs).
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "console.h"
#include "defaults.h"
#include "inspect.h"
#include "json_reader.h"
#include "session.h"

namespace {

constexpr const char* kUsage =
    "usage: conduvia-host inspect MODULE\n"
    "       conduvia-host run MODULE [--mixer FILE] [--script FILE] [--json]\n"
    "                               [--report FILE.html]\n"
    "       conduvia-host run --print-default-mixer | --print-default-script\n";
constexpr const char* kHelp =
    "\n"
    "inspect  loads MODULE and prints its factory and class descriptions and, for a Windows\n"
    "         module file, its version block and resources\n"
    "run      builds a host mixer (FILE, or the built-in default), finds the plug-in's channel,\n"
    "         prints its parameters and plays a script (FILE, or the built-in default) on a\n"
    "         simulated clock, printing every observer call; --json prints JSON lines instead;\n"
    "         --report also writes the session as one self-contained HTML page\n";

// A null problem means help was asked for: usage and help go to stdout and the status is 0. With a
// problem, that line and the short usage go to stderr and the status is 2.
int usage(const char* problem) {
    if (problem) std::fprintf(stderr, "conduvia-host: %s\n", problem);
    std::fputs(kUsage, problem ? stderr : stdout);
    if (!problem) std::fputs(kHelp, stdout);
    return problem ? 2 : 0;
}

// Written by size, since a string_view need not end in a zero byte.
int printDefault(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

// Reads the options from argv[2] on, because argv[1] is the command itself.
int runCommand(int argc, char** argv) {
    conduvia_host::RunOptions options;
    for (int i = 2; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // The two print options act as soon as the loop reaches them: "run --json
        // --print-default-mixer" prints the mixer and needs no MODULE, but an error in an earlier
        // argument wins.
        if (argument == "--print-default-mixer") return printDefault(conduvia_host::defaultMixer());
        if (argument == "--print-default-script") return printDefault(conduvia_host::defaultScript());
        if (argument == "--json") {
            options.json = true;
        } else if (argument == "--mixer" || argument == "--script" || argument == "--report") {
            // Checked before the ++i below, which takes the next argument whatever it looks like:
            // "--mixer --json" makes "--json" the file name.
            if (i + 1 == argc) return usage((std::string(argument) + " needs a FILE").c_str());
            (argument == "--mixer"    ? options.mixerFile
             : argument == "--script" ? options.scriptFile
                                      : options.reportFile) = argv[++i];
        } else if (argument.starts_with("-")) {
            return usage(("unknown option " + std::string(argument)).c_str());
        } else if (options.modulePath.empty()) {
            // An empty modulePath stands for "not given yet", so an empty argument counts as none
            // and ends at the check after the loop.
            options.modulePath = argument;
        } else {
            return usage(("a second MODULE " + std::string(argument)).c_str());
        }
    }
    if (options.modulePath.empty()) return usage("run needs a MODULE file");
    try {
        return conduvia_host::run(options);
    } catch (const conduvia_host::BadFile& bad) {
        // A BadFile ends here with status 2; another standard exception passes on to main, which
        // answers 1.
        std::fprintf(stderr, "conduvia-host: %s\n", bad.what());
        return 2;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before the first output, so that even usage text and the printed defaults get plain
    // '\n' on Windows.
    conduvia_host::useUnixLineEnds();
    if (argc < 2) return usage("no command");
    const std::string_view command = argv[1];
    try {
        if (command == "run") return runCommand(argc, argv);
        if (command == "inspect") {
            // Three arguments are the program, "inspect" and the module file.
            if (argc != 3) return usage("inspect needs exactly one MODULE file");
            return conduvia_host::inspect(argv[2]);
        }
        if (command == "help" || command == "--help" || command == "-h") return usage(nullptr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "conduvia-host: %s\n", error.what());
        return 1;
    }
    return usage(("unknown command " + std::string(command)).c_str());
}
