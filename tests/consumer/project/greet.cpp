// The consumer's application: prints the message it was installed with (found
// beside its own program) and what the launcher handed it.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  std::string dir = argc > 0 ? argv[0] : "";
  dir.erase(dir.find_last_of("/\\") + 1);
  std::ifstream in(dir + "data/message.txt");
  std::string message;
  std::getline(in, message);
  const char* name = std::getenv("KELVANTO_APPNAME");
  std::cout << "greet: " << message << " (started by " << (name ? name : "nobody") << ")\n";
  for (int i = 1; i < argc; ++i) std::cout << "argument: " << argv[i] << "\n";
  return message.empty() ? 1 : 0;
}
