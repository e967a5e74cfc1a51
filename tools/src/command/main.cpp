// conduvia-host: the stand-in host program. It loads a module file through its entry points, as
// the workstation does, and shows what the module describes or how one plug-in's session goes.
//
// Exit status (tools/README.md): 0 done; 1 the module misbehaved (left something behind, answered
// against the contract, or an expect step failed); 2 a bad command line or a bad input file (then
// nothing runs); 3 the module file could not be loaded or lacks its entry points.
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#endif

#include <CLI/CLI.hpp>

#include "exit_status.h"
#include "files/defaults.h"
#include "files/json_reader.h"
#include "inspect/inspect.h"
#include "reports/console.h"
#include "session/session.h"
#include "version.h"

namespace {

using conduvia_host::ExitStatus;

int printDefault(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

// CLI11 explains a mistake in a sentence; the program prints it on one line with where to look.
int commandLineError(const CLI::App& app, const CLI::Error& error, const std::optional<std::string>& unknown) {
    std::string message = unknown ? "unknown option " + *unknown : std::string(error.what());
    for (char& c : message)
        if (c == '\n') c = ' ';
    std::string command = app.get_name();
    for (const CLI::App* sub : app.get_subcommands()) command += " " + sub->get_name();
    std::fprintf(stderr, "conduvia-host: %s (see: %s --help)\n", message.c_str(), command.c_str());
    return static_cast<int>(ExitStatus::badInput);
}

// The first word that is written as an option but is none of its command's, such as a misspelt
// "--reprot": CLI11 would name the words it could not place, which may be the module path. Words
// after "--" are positional; "-" alone is standard input.
std::optional<std::string> unknownOption(const CLI::App& app, const std::vector<std::string>& arguments) {
    const CLI::App* command = &app;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "--") break;
        if (command == &app && word[0] != '-') {
            const auto named = app.get_subcommands([&](const CLI::App* sub) { return sub->get_name() == word; });
            if (named.empty()) return std::nullopt;
            command = named.front();
            continue;
        }
        if (word.size() < 2 || word[0] != '-') continue;
        const std::string name = word[1] == '-' ? word.substr(0, word.find('=')) : word.substr(0, 2);
        if (!command->get_option_no_throw(name)) return name;
    }
    return std::nullopt;
}

// run needs MODULE unless it only prints a default file, which CLI11 cannot say of a positional:
// the usage line shows it as required and names the two forms without it.
class RunFormatter : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App*, std::string name) const override {
        return "Usage: " + name + " [OPTIONS] MODULE\n       " + name +
               " --print-default-mixer | --print-default-script\n";
    }
};

// The arguments as UTF-8, the form every path and text has inside the program. On Windows they
// come from the wide command line, since main's argv holds them in the ANSI code page, which
// cannot hold most folder names. A manifest naming UTF-8 as the active code page would give a
// UTF-8 argv too, and wine 8 honours it, but Windows before 10 (1903) ignores it, and it would not
// reach the paths the program builds: this libstdc++ reads a std::filesystem::path made from a
// narrow text byte by byte whatever the code page. So the program takes wide text from the system
// and converts every path explicitly (utf8_path.h), the same on every Windows.
std::vector<std::string> utf8Arguments(int argc, char** argv) {
#if defined(_WIN32)
    (void)argc;
    (void)argv;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);  // LocalAlloc'd, released here
    std::vector<std::string> arguments;
    for (int i = 0; wide && i < count; ++i) {
        const int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), length, nullptr, nullptr);
        text.resize(text.size() - 1);  // the terminator
        arguments.push_back(std::move(text));
    }
    LocalFree(wide);
    return arguments;
#else
    return std::vector<std::string>(argv, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = utf8Arguments(argc, argv);
    std::vector<const char*> words;
    for (const std::string& argument : arguments) words.push_back(argument.c_str());
    conduvia_host::useUnixLineEnds();
    conduvia_host::bufferConsoleOutput();
    CLI::App app(
        "The stand-in host program: loads a module file through its entry points, as the workstation "
        "does, and shows what it describes or how one plug-in's session goes.",
        "conduvia-host");
    // The Windows build would otherwise take "/word" for an option, so a module path such as
    // "/home/me/conduvia.dll" under wine would be refused. Subcommands inherit the setting.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", conduvia_host::programVersion());
    app.require_subcommand(1);
    app.footer(
        "Exit status: 0 done; 1 the module misbehaved (left something behind, answered against the "
        "contract, or an expect step failed); 2 a bad command line or input file; 3 the module file "
        "could not be loaded or lacks its entry points.");

    conduvia_host::InspectOptions inspectOptions;
    CLI::App* inspect =
        app.add_subcommand("inspect",
                           "What a host reads before it makes anything: the factory and class descriptions; "
                           "for a Windows module file the version block and resources (natively read from the file).");
    inspect->add_option("MODULE", inspectOptions.modulePath, "the module file (conduvia.so or conduvia.dll)")
        ->required();
    inspect->add_flag("--json", inspectOptions.json, "one JSON object instead of text");

    conduvia_host::RunOptions runOptions;
    bool printMixer = false;
    bool printScript = false;
    CLI::App* run = app.add_subcommand(
        "run",
        "Builds a host mixer, loads the module, finds the plug-in's channel, prints its parameters and "
        "plays a script on a simulated clock, printing every observer call and checking every expect step.");
    run->add_option("MODULE", runOptions.modulePath, "the module file (required)");
    run->formatter(std::make_shared<RunFormatter>());
    std::string mixerFile, scriptFile;
    auto* mixerOption =
        run->add_option("--mixer", mixerFile, "the mixer file (- for standard input); default: built in");
    auto* scriptOption =
        run->add_option("--script", scriptFile, "the script file (- for standard input); default: built in");
    run->add_flag("--json", runOptions.json, "JSON lines instead of text");
    run->add_flag("--stable", runOptions.stable,
                  "tags and the module path as small stable names, so two runs print the same");
    run->add_flag("--trace", runOptions.trace, "the host calls each step caused, indented under it");
    std::string reportFile;
    auto* reportOption =
        run->add_option("--report", reportFile, "also write the session as one self-contained HTML page to this file");
    auto* mixerFlag = run->add_flag("--print-default-mixer", printMixer, "print the built-in mixer file and stop");
    run->add_flag("--print-default-script", printScript, "print the built-in script file and stop")
        ->excludes(mixerFlag);

    if (words.size() > 1 && words[1][0] != '-' && arguments[1] != "inspect" && arguments[1] != "run") {
        std::fprintf(stderr, "conduvia-host: unknown command %s, expected inspect or run (see: conduvia-host --help)\n",
                     words[1]);
        return static_cast<int>(ExitStatus::badInput);
    }
    try {
        app.parse(static_cast<int>(words.size()), words.data());
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::printf("%s\n", conduvia_host::programVersion().c_str());
        return 0;
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return app.exit(error);
        return commandLineError(app, error, unknownOption(app, arguments));
    }

    if (mixerOption->count()) runOptions.mixerFile = mixerFile;
    if (scriptOption->count()) runOptions.scriptFile = scriptFile;
    if (reportOption->count()) runOptions.reportFile = reportFile;
    try {
        if (inspect->parsed()) return conduvia_host::inspect(inspectOptions);
        if (printMixer) return printDefault(conduvia_host::defaultMixer());
        if (printScript) return printDefault(conduvia_host::defaultScript());
        if (runOptions.modulePath.empty()) {
            std::fprintf(stderr, "conduvia-host: run needs a MODULE file (see: conduvia-host run --help)\n");
            return static_cast<int>(ExitStatus::badInput);
        }
        if (runOptions.mixerFile && runOptions.scriptFile && *runOptions.mixerFile == "-" &&
            *runOptions.scriptFile == "-") {
            std::fprintf(stderr, "conduvia-host: the mixer and the script cannot both come from standard input\n");
            return static_cast<int>(ExitStatus::badInput);
        }
        return conduvia_host::run(runOptions);
    } catch (const conduvia_host::BadFile& bad) {
        std::fprintf(stderr, "conduvia-host: %s\n", bad.what());
        return static_cast<int>(ExitStatus::badInput);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "conduvia-host: %s\n", error.what());
        return static_cast<int>(ExitStatus::misbehaved);
    }
}
