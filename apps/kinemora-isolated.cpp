// kinemora-isolated: the child program of run_isolated_entry. It runs one
// named entry per start (security/entries.hpp) and is never started by hand.
#include "kinemora/isolated.hpp"
#include "kinemora/security/entries.hpp"

int main(int argc, char** argv) {
  return kinemora::isolated_child_main(argc, argv, kinemora::security::isolated_entries());
}
