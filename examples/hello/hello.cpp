// The example application: says hello, shows what the launcher handed it and
// lists the data files it was unpacked with.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  const char* name = std::getenv("KELVANTO_APPNAME");
  std::cout << "Hello from the example application, started by " << (name ? name : "(no launcher)") << "\n";
  for (int i = 1; i < argc; ++i) std::cout << "  argument " << i << ": " << argv[i] << "\n";
  const std::filesystem::path greeting = std::filesystem::path(argv[0]).parent_path() / "data" / "greetings" / "en.txt";
  std::ifstream in(greeting);
  std::string line;
  if (std::getline(in, line)) std::cout << "  greeting file says: " << line << "\n";
  return 0;
}
