/*
 * Gets the process's arguments and turns them into LauncherOptions. The list from
 * getCommandLineArguments() leaves out the program name, which parseLauncherOptions() puts back in
 * its own form for the parser. readLauncherOptionsOrExitCode() wraps that parse and turns help or
 * a bad command line into an exit code; an empty result means the launcher can go on. Parsing and
 * help text use the same option table.
 */
#include "launcher/application/CommandLine.h"

#include <cxxopts.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace {

cxxopts::Options launcherOptionTable() {
  cxxopts::Options options("Quillmere Launcher", "The Quillmere Launcher");
  options.add_options()
      ("w,workDir", "Launcher working directory", cxxopts::value<std::string>())
      ("l,lockDir", "Restrict launcher to directory", cxxopts::value<std::string>())
      ("c,config", "Launcher configuration", cxxopts::value<std::string>())
      ("h,help", "Display this message", cxxopts::value<bool>())
      ("disableGPU", "Disable GPU acceleration in the launcher", cxxopts::value<bool>())
      ("debugGPU", "Debug video drivers in the launcher", cxxopts::value<bool>());
  // The browser framework's own switches (its "type" switch among them) reach every process.
  options.allow_unrecognised_options();
  return options;
}

void copyWhenPresent(const cxxopts::ParseResult& result, const char* name, std::string& target) {
  // An absent option leaves the target as it was, so a default set beforehand survives.
  if (result.count(name) != 0)
    target = result[name].as<std::string>();
}

}  // namespace

std::vector<std::string> getCommandLineArguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  // The kernel separates the arguments here with NUL bytes, so "prog\0-h\0" gives just "-h". An
  // empty argument between two NULs is kept.
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  if (cmdline) {
    const std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    bool program = true;
    while (start < all.size()) {
      std::size_t end = all.find('\0', start);
      // A last piece without a closing NUL runs to the end of the text.
      if (end == std::string::npos)
        end = all.size();
      if (!program)
        arguments.emplace_back(all, start, end - start);
      program = false;
      start = end + 1;
    }
    return arguments;
  }
  // Reached only when the file cannot be opened.
  for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
    arguments.emplace_back(argv[i]);
  return arguments;
}

bool parseLauncherOptions(LauncherOptions& options, const std::vector<std::string>& arguments) {
  cxxopts::Options table = launcherOptionTable();
  std::vector<const char*> argv;
  // Two extra places hold the program name and the closing null: two arguments make four entries,
  // but the count passed to the parser is three. The pointers refer to the strings in `arguments`,
  // which must stay unchanged until parsing is done.
  argv.reserve(arguments.size() + 2);
  argv.push_back("quillmere-launcher");
  for (const std::string& argument : arguments)
    argv.push_back(argument.c_str());
  argv.push_back(nullptr);

  cxxopts::ParseResult result;
  try {
    result = table.parse(static_cast<int>(arguments.size() + 1), argv.data());
  } catch (const cxxopts::exceptions::exception& error) {
    // Callers then need to catch only CommandLineError, not the parser library's types.
    throw CommandLineError(error.what());
  }
  // Unlike the GPU flags, help is read by its value: "--help=false" asks for none.
  if (result.count("help") != 0 && result["help"].as<bool>()) {
    std::cout << table.help() << std::endl;
    return false;
  }
  copyWhenPresent(result, "workDir", options.workDirectory);
  copyWhenPresent(result, "lockDir", options.lockDirectory);
  copyWhenPresent(result, "config", options.configuration);
  // Presence alone counts, and unlike the texts above both flags are overwritten when absent.
  options.disableGPU = result.count("disableGPU") != 0;
  options.debugGPU = result.count("debugGPU") != 0;
  return true;
}

std::string launcherOptionsHelp() {
  return launcherOptionTable().help();
}

std::optional<int> readLauncherOptionsOrExitCode(LauncherOptions& options,
                                                 const std::vector<std::string>& arguments) {
  try {
    // Help was asked for and printed, which ends the process as a success.
    if (!parseLauncherOptions(options, arguments))
      return 0;
  } catch (const CommandLineError& error) {
    std::cerr << error.what() << "\n\n" << launcherOptionsHelp() << std::endl;
    return kBadCommandLineExitCode;
  }
  return std::nullopt;
}

std::string absoluteWorkDirectory(const std::string& option, const std::string& defaultName) {
  const std::filesystem::path chosen(option.empty() ? defaultName : option);
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(chosen, error);
  // The error_code overload does not throw; on failure the path is returned as chosen, possibly
  // still relative.
  if (error)
    return chosen.string();
  // Works on the text alone, without following links: "/a/../b/" becomes "/b/", then "/b" below.
  // The size check keeps the root "/" whole.
  std::string normal = absolute.lexically_normal().string();
  if (normal.size() > 1 && normal.back() == '/')
    normal.pop_back();
  return normal;
}
