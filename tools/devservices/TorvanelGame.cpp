// The Torvanel game of the local default services: a small program of ours that stands for the
// game. It says that it started and with which arguments, leaves them in "last_start.txt" of
// its working directory (the game directory), stays up a few seconds as a game would, and ends
// with code 0.
#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

int main(int argc, char** argv) {
  std::ofstream record("last_start.txt", std::ios::trunc);
  std::cout << "Torvanel started";
  for (int i = 1; i < argc; ++i) {
    std::cout << " " << argv[i];
    record << argv[i] << "\n";
  }
  std::cout << std::endl;
  record.close();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::cout << "Torvanel ended" << std::endl;
  return 0;
}
