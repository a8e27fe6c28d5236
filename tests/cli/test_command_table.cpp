// The command table: a command is one definition plus one line in the table,
// and what the table holds is what the help lists.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli_run.hpp"
#include "kinemora/cli/command.hpp"
#include "kinemora/cli/commands.hpp"

namespace kinemora::cli {
namespace {

// A whole command as a file of its own would hold it: options, handler and
// the definition the table registers.
void greet_options(Parser& p) {
  p.positional("who", "Whom to greet.");
  p.flag({"--loud"}, "Shout.");
}

int cmd_greet(Namespace& args, Console& console) {
  console.out << (args.flag("loud") ? "HELLO " : "hello ") << args.text("who") << "\n";
  return 0;
}

Command greet_command() { return {"greet", "Say hello.", cmd_greet, greet_options}; }

Command later_command() { return {"later", "A command whose subsystem is not in this build.", {}, nullptr}; }

testing::Run run_with(const std::vector<Command>& table, const std::vector<std::string>& argv) {
  return testing::capture([&](const auto& a, Console& c) { return main(a, c, table); }, argv);
}

TEST(CommandTable, OneLineAddsACommandThatParsesRunsAndIsListed) {
  std::vector<Command> table = commands();
  table.push_back(greet_command());  // the one registration line

  const auto run = run_with(table, {"greet", "--loud", "world"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "HELLO world\n");

  const auto help = run_with(table, {"--help"});
  EXPECT_NE(help.out.find("\n    greet "), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("Say hello."), std::string::npos);
  const auto usage = run_with(table, {"greet"});
  EXPECT_EQ(usage.code, 2);

  // Without the line the program does not know the command.
  EXPECT_EQ(run_with(commands(), {"greet", "world"}).code, 2);
}

TEST(CommandTable, ACommandWithoutHandlerSaysItIsNotInThisBuild) {
  const auto run = run_with({later_command()}, {"later"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "error: later: not available in this build yet\n");
}

TEST(CommandTable, TheTableIsTheHelpListingAndNamesAreUnique) {
  const std::vector<Command> table = commands();
  const auto names = build_parser().subcommand_names();
  ASSERT_EQ(names.size(), table.size());
  std::set<std::string> seen;
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(names[i], table[i].name);
    EXPECT_TRUE(seen.insert(table[i].name).second) << table[i].name;
    EXPECT_FALSE(table[i].help.empty()) << table[i].name;
  }
}

// Help texts speak to the user: no planning codes ("(C2)", "Tier-6", "P9c",
// "#1") and no pointers to documents that do not ship ("docs/...").
TEST(CommandTable, HelpTextsCarryNoRoadmapCodesOrDocumentLinks) {
  const std::regex code(R"(\((?:[A-Z]\d+|#\d+)[),/]|Tier-\d|\bP\d+[a-z]?\b|#\d|docs/|\bdoc \d)");
  const Parser parser = build_parser();
  for (const Command& c : commands()) {
    EXPECT_FALSE(std::regex_search(c.help, code)) << c.name << ": " << c.help;
    const Parser* sub = parser.subcommand(c.name);
    ASSERT_NE(sub, nullptr) << c.name;
    for (const ArgSpec& a : sub->arguments())
      EXPECT_FALSE(std::regex_search(a.help, code)) << c.name << " " << a.dest << ": " << a.help;
  }
}

}  // namespace
}  // namespace kinemora::cli
