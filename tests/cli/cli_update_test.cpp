// update and reset as an operator meets them: the question before a reset
// (on a terminal, without one, and with -y), the controllers it names, how
// --controller words are read, why a device refused, what a rehearsal says,
// and the history's texts for a failed update.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

struct CliOutcome {
  int status = -1;
  std::string out, err;
  std::string terminal;  // what was shown on the terminal standard input is (with the answer's echo)
};

std::string Scratch() {
  static const std::string dir = [] {
    const std::string d = ::testing::TempDir() + "quarnell-update-" + std::to_string(getpid());
    std::system(("mkdir -p " + d).c_str());
    return d;
  }();
  return dir;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs quarnell-cli ARGS through the shell. With a terminal, standard input
// is a pseudo-terminal that has answer typed into it; without, it is
// /dev/null (a script, a pipeline, a service).
CliOutcome Cli(const std::string& args, bool terminal = false, const std::string& answer = "") {
  const std::string out = Scratch() + "/stdout", err = Scratch() + "/stderr";
  const std::string command = std::string(QUARNELL_CLI) + " " + args + " >" + out + " 2>" + err;
  int master = -1, slave = -1;
  if (terminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    const int in = terminal ? slave : open("/dev/null", O_RDONLY);
    dup2(in, STDIN_FILENO);
    if (terminal) close(master);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string shown;
  if (terminal) {
    close(slave);
    if (!answer.empty()) {
      EXPECT_EQ(write(master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    }
    // Until the program has closed the terminal (read then fails with EIO).
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
      if (n > 0) shown.append(buffer, static_cast<std::size_t>(n));
  }
  int raw = 0;
  waitpid(child, &raw, 0);
  if (terminal) close(master);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), Slurp(err), shown};
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Image(const std::string& name, const std::string& head) {
  const std::string path = Scratch() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::size_t i = 0; i < 65536; ++i) out.put(i < head.size() ? head[i] : '\0');
  return path;
}

// A lab of two controllers: #1 with an all-digit serial, #2 that refuses its
// commit with a hardware error, and a vendor of eight letters on both, so
// that the name the question shows runs vendor and product together unless
// they are kept apart.
std::string TwoControllerLab() {
  const std::string lab = Scratch() + "/lab.json";
  std::ofstream(lab) << R"({"ports": [{"port": 0, "buses": [{"devices": [
    {"target_id": 0, "type": 12, "vendor": "ORVANTIS", "product": "ORVANTIS-A 7000", "serial": "0123456789",
     "controller": {"firmware": "OLD"}},
    {"target_id": 1, "type": 12, "vendor": "ORVANTIS", "product": "ORVANTIS-A 7000", "serial": "SN-B",
     "controller": {"firmware": "OLD"},
     "faults": [{"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_COMMIT_FLASH", "sense_key": 4, "asc": "0x44"}]}
  ]}]}]})";
  return lab;
}

int Commits(const std::string& state) {
  std::ifstream in(state);
  if (!in) return 0;
  // The parsed document must outlive the loop: a range over a member of a
  // temporary would read freed memory.
  json doc = json::parse(in);
  int commits = 0;
  for (const auto& c : doc["controllers"]) commits += c["commits"].get<int>() + c["resets"].get<int>();
  return commits;
}

TEST(CliQuestion, UpdateAndResetAskNamingEachControllerAndSendNothingWithoutAYes) {
  const std::string lab = TwoControllerLab(), state = Scratch() + "/ask-state.json";
  const std::string image = Image("ask.bin", "NEW FW");
  const std::string update = "--lab-file " + lab + " --lab-state " + state + " update " + image + " --controller 1";
  const std::string reset = "--lab-file " + lab + " --lab-state " + state + " reset --controller 1,2";
  const struct {
    const char* name;
    std::string args;
    bool terminal;
    const char* answer;
    int status;
    const char* out;
  } cases[] = {
      {"update, no terminal", update, false, "", 6, "Update Cancelled: nothing was sent."},
      {"update, answered no", update, true, "n\n", 6, "Update Cancelled: nothing was sent."},
      {"update --json, no terminal", "--json " + update, false, "", 6, "\"state\": \"declined\""},
      {"reset, no terminal", reset, false, "", 6, "Reset Controller(s) Cancelled."},
      {"reset --json, answered no", "--json " + reset, true, "no\n", 6, "\"state\": \"declined\""},
      {"update, answered yes", update, true, "y\n", 0, "#1 updated: \"OLD\" -> \"NEW FW\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = Commits(state);
    const CliOutcome run = Cli(c.args, c.terminal, c.answer);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(Has(run.out, c.out)) << run.out;
    EXPECT_TRUE(Has(run.err, "  #1  ORVANTIS ORVANTIS-A 7000  serial 0123456789  at 0:0:0:0\n")) << run.err;
    if (Has(c.args, "reset")) {
      EXPECT_TRUE(Has(run.err, "  #2  ORVANTIS ORVANTIS-A 7000  serial SN-B  at 0:0:1:0\n")) << run.err;
    }
    if (!c.terminal) {
      EXPECT_TRUE(Has(run.err, "give -y")) << run.err;
    } else {
      // Standard error is a file here: the question is shown where the
      // answer is typed, with the controllers it is about.
      EXPECT_TRUE(Has(run.terminal, "Are You Sure You Want to ")) << run.terminal;
      EXPECT_TRUE(Has(run.terminal, "  #1  ORVANTIS ORVANTIS-A 7000  serial 0123456789  at 0:0:0:0\r\n")) << run.terminal;
    }
    if (c.status != 0) {
      EXPECT_EQ(Commits(state), before) << "nothing is sent before a yes";
    }
    if (Has(c.args, "--json")) {
      const json results = json::parse(run.out);
      for (const json& r : results) EXPECT_EQ(r["state"], "declined");
    }
  }
  for (const char* yes : {"-y", "--yes", "--assume-yes"}) {
    SCOPED_TRACE(yes);
    const CliOutcome run = Cli(update + " " + yes);
    EXPECT_EQ(run.status, 8) << "asked nothing, ran, and found the firmware text it had: " << run.err;
    EXPECT_FALSE(Has(run.err, "Controllers to update")) << run.err;
  }
}

TEST(CliControllerWords, OneWordOrRepeatedOptionsNeverTheImageAndAllDigitSerials) {
  const std::string lab = TwoControllerLab();
  const std::string image = Image("words.bin", "NEW FW");
  const std::string dry = "--lab-file " + lab + " -q update --dry-run ";
  const struct {
    const char* name;
    std::string args;
    int status;
    const char* text;  // on standard output, or standard error for a refusal
  } cases[] = {
      {"the image after --controller", dry + "--controller 1 " + image, 0, "#1 updated"},
      // #1 committed before #2 failed: as for flash, such a run exits 5.
      {"the image after a list", dry + "--controller 1,2 " + image, 5, "#2 failed"},
      {"the option twice", dry + image + " --controller 2 --controller 1", 5, "#1 updated"},
      {"a second word after the option", "--lab-file " + lab + " flash " + image + " --controller 1 2", 64, "2"},
      {"an all-digit serial, said", dry + image + " --controller serial:0123456789", 0, "#1 updated"},
      {"a serial, said", dry + image + " --controller serial:SN-B", 4, "#2 failed"},
      {"a number, said", dry + image + " --controller number:1", 0, "#1 updated"},
      {"an all-digit serial, bare", dry + image + " --controller 0123456789", 64, "serial:0123456789"},
      {"a number is no serial", dry + image + " --controller serial:1", 64, "no controller has the serial number '1'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CliOutcome run = Cli(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(Has(c.status == 64 ? run.err : run.out, c.text)) << run.out << run.err;
  }
}

TEST(CliUpdateReport, TheDevicesRefusalAndTheRehearsalAreSaidEverywhere) {
  const std::string lab = TwoControllerLab(), history = Scratch() + "/refusal.sqlite";
  std::remove(history.c_str());
  const std::string image = Image("refusal.bin", "NEW FW");
  const std::string reason = "sense key HARDWARE ERROR (0x4), ASC/ASCQ 0x44/0x00";
  const std::string update = "--lab-file " + lab + " --history " + history + " update -y " + image + " --controller 2";

  const CliOutcome text = Cli(update);
  EXPECT_EQ(text.status, 4) << text.err;
  EXPECT_TRUE(Has(text.out, "#2 failed: ")) << text.out;
  EXPECT_TRUE(Has(text.out, reason)) << text.out;
  EXPECT_TRUE(Has(text.err, "controller #2 refused: ")) << text.err;
  const CliOutcome asJson = Cli("--json " + update);
  const json result = json::parse(asJson.out).at(0);
  EXPECT_TRUE(Has(result["reason"].get<std::string>(), reason)) << asJson.out;
  EXPECT_EQ(result["failure"]["sense_key"], 4) << asJson.out;
  EXPECT_EQ(result["rehearsal"], false);

  const json rows = json::parse(Cli("--json --history " + history + " history").out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(Has(rows[0]["reason"].get<std::string>(), reason)) << rows.dump();
  const CliOutcome shown = Cli("--history " + history + " history");
  EXPECT_TRUE(Has(shown.out, "\"OLD\" -> ? (not read: the update failed)")) << shown.out;
  EXPECT_FALSE(Has(shown.out, "-> \"\"")) << shown.out;

  // A rehearsal says so, on a lab as on the host, and in its JSON.
  const CliOutcome rehearsal = Cli("--json --lab-file " + lab + " update --dry-run " + image + " --controller 1");
  EXPECT_EQ(rehearsal.status, 0) << rehearsal.err;
  EXPECT_TRUE(Has(rehearsal.err, "Rehearsing on a copy of the lab")) << rehearsal.err;
  EXPECT_EQ(json::parse(rehearsal.out).at(0)["rehearsal"], true) << rehearsal.out;
  const CliOutcome quiet = Cli("-q --lab-file " + lab + " update --dry-run " + image + " --controller 1");
  EXPECT_TRUE(Has(quiet.err, "Rehearsing")) << "not chatter: " << quiet.err;
}

}  // namespace

namespace {

// Three controllers of three models; the BELQUOR one checks an image's label
// before it commits it, as a real controller checks an image's header.
std::string ThreeModelLab() {
  const std::string lab = Scratch() + "/models.json";
  std::ofstream(lab) << R"({"ports": [{"port": 0, "buses": [{"devices": [
    {"target_id": 0, "type": 12, "vendor": "ORVANTIS", "product": "ORVANTIS-A 7000", "controller": {"firmware": "OV FW 05.20"}},
    {"target_id": 1, "type": 12, "vendor": "BELQUOR", "product": "BELQUOR CTL-12",
     "controller": {"firmware": "BELQUOR FW 3.04", "accepts_images_for": "BELQUOR"}},
    {"target_id": 2, "type": 12, "vendor": "QUANTEV", "product": "QTV7300", "controller": {"firmware": "QTV FW 7.31"}}
  ]}]}]})";
  return lab;
}

// An image bound to a model with --model goes into no controller of another
// model: the tool refuses the run before anything is sent, naming the image's
// model and each controller's. What slips past the tool (no --model) meets a
// controller that checks the image itself, and a refused commit is never
// called an update.
TEST(CliImageModel, AnImageBoundToAModelGoesIntoNoControllerOfAnother) {
  const std::string lab = ThreeModelLab(), state = Scratch() + "/models-state.json";
  const std::string image = Image("orvantis.bin", "ORVANTIS FW 06.01");
  const std::string ov = " --model \"ORVANTIS-A 7000\"";
  const struct {
    const char* what;
    std::string args;
    int status;
    int commits;       // commits and resets in the lab state afterwards
    const char* err;   // in standard error
  } cases[] = {
      {"update into another model", "update -y " + image + ov + " --controller 2", 2, 0,
       "the image is for ORVANTIS-A 7000, controller #2 is BELQUOR CTL-12: refused"},
      {"flash over two models, one of another", "flash " + image + ov + " --controller 1,3", 2, 0,
       "controller #3 is QTV7300: refused"},
      {"a model that is not supported", "flash " + image + " --model ORVANTIS --controller 1", 64, 0,
       "--model: 'ORVANTIS' is not a supported model"},
      {"flash into its own model", "flash " + image + ov + " --controller 1", 0, 1, ""},
      {"without --model the controller refuses it at commit", "flash " + image + " --controller 2", 4, 0,
       "controller #2 refused: "},
      {"named as its own, the controller still refuses", "update -y " + image + " --model \"BELQUOR CTL-12\" --controller 2",
       4, 0, "controller #2 refused: "},
  };
  for (const auto& c : cases) {
    std::remove(state.c_str());
    const CliOutcome run = Cli("--lab-file " + lab + " --lab-state " + state + " " + c.args);
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.err;
    EXPECT_EQ(Commits(state), c.commits) << c.what;
    EXPECT_TRUE(Has(run.err, c.err)) << c.what << "\n" << run.err;
    EXPECT_FALSE(Has(run.out, "updated")) << c.what << "\n" << run.out;
    if (c.status == 2) {
      EXPECT_TRUE(Has(run.err, "nothing was sent")) << c.what;
    }
  }
}

}  // namespace
