// A second process for the cache tests: makes the assembly reader's calls
// with a default Client (base URL and keys from the environment, cache under
// $HOME) and prints one digest per result.
#include <iostream>

#include "fake_document.hpp"

int main() {
  try {
    const kinemora::ingest::onshape_api::Client client;
    for (const std::string& line : kinemora::testing::onshape_doc::reader_calls(client)) std::cout << line << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "probe: " << e.what() << "\n";
    return 1;
  }
}
