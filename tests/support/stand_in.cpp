// A stand-in for an outside program (ffmpeg, the RAW checking program) in
// tests. It is copied under the program's name into a test's folder, and does
// what the file beside it, with the same name and the suffix ".actions",
// says, one action a line: a verb and its arguments separated by tabs. In
// arguments, %n, %r, %t and %% stand for a line feed, a carriage return, a tab
// and a percent sign (backslashes stay as they are, for Windows paths),
// {input} for the argument after "-i", {output} for the last argument and
// {pid} for this process's id. testing::stand_in writes the file.
//
//   args FILE            writes the arguments, one a line
//   cwd FILE             writes the working folder
//   out TEXT / err TEXT  writes TEXT to standard output / error
//   err-file FILE        copies FILE to standard error
//   write FILE TEXT      writes TEXT to FILE
//   copy FROM TO         copies the bytes of FROM to TO
//   move FROM TO         renames FROM to TO
//   touch FILE           creates FILE, empty
//   pid FILE             appends this process's id and a line end to FILE
//   helper FILE          starts a copy of itself that sleeps 60 s in this
//                        process's group or job, sharing its output, and
//                        appends its id to FILE
//   escaped MARK SECONDS starts a copy of itself outside this process's
//                        group or job that touches MARK and sleeps SECONDS,
//                        sharing its output; waits for MARK
//   wait-for FILE        waits until FILE exists
//   sleep SECONDS        sleeps
//   crash                ends by a crash
//   exit CODE            ends with CODE (0 when the actions run out)
// Publishing writes (pid, helper) go through a temporary name, so a test
// polling for a file never reads half of it.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/arguments.h"
#include "platform/program_path.h"
#include "platform/tests/processes.h"
#include "platform/utf8_path.h"

namespace {
namespace fs = std::filesystem;
using fathomly::platform::path_from_utf8;
using fathomly::platform::to_utf8;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_all(const fs::path& path, const std::string& bytes, bool append = false) {
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out << bytes;
}

// Appends through a copy renamed into place.
void publish_line(const fs::path& path, const std::string& line) {
  fs::path temporary = path;
  temporary += ".part";
  std::error_code ec;
  const std::string before = fs::exists(path, ec) ? read_all(path) : std::string();
  write_all(temporary, before + line + "\n");
  fs::rename(temporary, path);
}

std::string expand(const std::string& text, const std::vector<std::string>& args) {
  std::string input, output = args.size() > 1 ? args.back() : std::string();
  for (std::size_t i = 1; i + 1 < args.size(); ++i)
    if (args[i] == "-i") input = args[i + 1];
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      const char c = text[++i];
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    } else if (text.compare(i, 7, "{input}") == 0) {
      out += input;
      i += 6;
    } else if (text.compare(i, 8, "{output}") == 0) {
      out += output;
      i += 7;
    } else if (text.compare(i, 5, "{pid}") == 0) {
      out += std::to_string(fathomly::platform::testing::current_process_id());
      i += 4;
    } else {
      out += text[i];
    }
  }
  return out;
}

void sleep_seconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = fathomly::platform::utf8_arguments(argc, argv);
  const fs::path self = fathomly::platform::executable_path();
  // The copies it starts of itself.
  if (args.size() == 3 && args[1] == "--sleep") {
    sleep_seconds(std::stod(args[2]));
    return 0;
  }
  if (args.size() == 4 && args[1] == "--escaped") {
    write_all(path_from_utf8(args[2]), "");
    sleep_seconds(std::stod(args[3]));
    return 0;
  }

  fs::path actions_file = self;
  actions_file.replace_extension(".actions");
  std::istringstream actions(read_all(actions_file));
  for (std::string line; std::getline(actions, line);) {
    if (line.empty()) continue;
    std::vector<std::string> words;
    for (std::size_t start = 0;;) {
      const std::size_t tab = line.find('\t', start);
      words.push_back(expand(line.substr(start, tab - start), args));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    const std::string& verb = words[0];
    const auto arg = [&](std::size_t i) { return words.at(i); };
    const auto path = [&](std::size_t i) { return path_from_utf8(words.at(i)); };
    if (verb == "args") {
      std::string text;
      for (std::size_t i = 1; i < args.size(); ++i) text += args[i] + "\n";
      write_all(path(1), text);
    } else if (verb == "cwd") {
      write_all(path(1), to_utf8(fs::current_path()) + "\n");
    } else if (verb == "out") {
      std::cout << arg(1) << std::flush;
    } else if (verb == "err") {
      std::cerr << arg(1) << std::flush;
    } else if (verb == "err-file") {
      std::cerr << read_all(path(1)) << std::flush;
    } else if (verb == "write") {
      write_all(path(1), arg(2));
    } else if (verb == "copy") {
      write_all(path(2), read_all(path(1)));
    } else if (verb == "move") {
      fs::rename(path(1), path(2));
    } else if (verb == "touch") {
      write_all(path(1), "");
    } else if (verb == "pid") {
      publish_line(path(1), std::to_string(fathomly::platform::testing::current_process_id()));
    } else if (verb == "helper") {
      const long helper = fathomly::platform::testing::start_plain_child({to_utf8(self), "--sleep", "60"});
      publish_line(path(1), std::to_string(helper));
    } else if (verb == "escaped") {
      fathomly::platform::testing::start_escaped_child({to_utf8(self), "--escaped", arg(1), arg(2)});
      while (!fs::exists(path(1))) sleep_seconds(0.02);
    } else if (verb == "wait-for") {
      while (!fs::exists(path(1))) sleep_seconds(0.02);
    } else if (verb == "sleep") {
      sleep_seconds(std::stod(arg(1)));
    } else if (verb == "crash") {
      std::raise(SIGSEGV);
      std::abort();
    } else if (verb == "exit") {
      return std::stoi(arg(1));
    } else {
      std::cerr << "stand-in: unknown action " << verb << "\n";
      return 100;
    }
  }
  return 0;
}
