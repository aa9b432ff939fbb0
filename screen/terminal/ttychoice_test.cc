/*
 * Runs choosetty with a probe that answers from a table, so no real descriptor is opened or copied
 * and probetty is not exercised. Each case gives the findings by place and states which descriptor
 * must be chosen, which places must have been probed and, where none is chosen, the exact text
 * placesfound must make from the stored findings.
 */
#include "screen/terminal/ttychoice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kvstage {
namespace {

using Found = TtyProbe::Found;

// Takes the error text from strerror, as the tested code does, so the expected strings follow the
// wording of the system the test runs on.
std::string why(int error) { return std::string(" (") + std::strerror(error) + ")"; }

// One row of the table. found is compared only where fd is -1, so rows with a terminal leave it
// empty.
struct ChoiceCase {
  const char* what;
  std::map<TtySource, TtyProbe> places;  // a place not named is closed
  int fd;                                // the one chosen; -1: none
  std::string found;                     // where none: what each place was
  std::vector<TtySource> looked;         // the places probed, in order
};

class TtyChoiceTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(TtyChoiceTest, TakesTheFirstTerminalOrSaysWhatEachPlaceWas) {
  const ChoiceCase& c = GetParam();
  // The probe notes each place before answering, so this holds the order of the calls and where
  // they stopped.
  std::vector<TtySource> looked;
  TtyChoice chosen = choosetty([&](TtySource source) {
    looked.push_back(source);
    const auto found = c.places.find(source);
    // A default TtyProbe is closed with descriptor -1, which is what makes an unnamed place count
    // as closed.
    return found != c.places.end() ? found->second : TtyProbe{};
  });
  // Released: the numbers are made up, and the test's own descriptors stay open.
  EXPECT_EQ(chosen.fd.release(), c.fd);
  // A chosen terminal must leave the failure empty, even when places before it failed with errors
  // of their own.
  EXPECT_EQ(chosen.failure.error, c.fd < 0 ? ENOTTY : 0);
  if (c.fd < 0) {
    EXPECT_EQ(chosen.failure.step, FailStep::findtty);
    EXPECT_EQ(placesfound(chosen.places), c.found);
  }
  // The whole list is compared, so one probe too many fails as well: the first case has a terminal
  // at tty too, yet only in may be looked at.
  EXPECT_EQ(looked, c.looked) << "no place past the terminal is opened";
}

// Short names for the table below, declared in the order choosetty tries the places.
constexpr TtySource in = TtySource::standardinput;
constexpr TtySource tty = TtySource::controlling;
constexpr TtySource out = TtySource::standardoutput;
constexpr TtySource err = TtySource::standarderror;

// The first four cases put the first terminal at each place in turn. In the fourth, in and out are
// unnamed and so closed, tty fails with EACCES, and err gives 5 after all four were looked at. The
// last two have no terminal and between them cover each wording of a failed place, with the
// shorter one for a /dev/tty that cannot be copied.
INSTANTIATE_TEST_SUITE_P(
    Places, TtyChoiceTest,
    testing::Values(ChoiceCase{"standard input first",
                               {{in, {Found::terminal, 7}}, {tty, {Found::terminal, 8}}},
                               7,
                               "",
                               {in}},
                    ChoiceCase{"then the controlling terminal",
                               {{in, {Found::notterminal}}, {tty, {Found::terminal, 8}}},
                               8,
                               "",
                               {in, tty}},
                    ChoiceCase{"then standard output, as after su",
                               {{in, {Found::oneway}},
                                {tty, {Found::notopened, -1, ENXIO}},
                                {out, {Found::terminal, 9}}},
                               9,
                               "",
                               {in, tty, out}},
                    ChoiceCase{"standard error last",
                               {{tty, {Found::notopened, -1, EACCES}}, {err, {Found::terminal, 5}}},
                               5,
                               "",
                               {in, tty, out, err}},
                    ChoiceCase{
                        "none: each place is named with what it was",
                        {{in, {Found::notterminal}},
                         {tty, {Found::notopened, -1, ENXIO}},
                         {out, {Found::oneway}},
                         {err, {Found::closed}}},
                        -1,
                        "standard input is not a terminal, /dev/tty cannot be opened" + why(ENXIO) +
                            ", standard output is a terminal open only one way, standard error "
                            "is closed",
                        {in, tty, out, err}},
                    ChoiceCase{"copies that failed say why",
                               {{in, {Found::notcopied, -1, EMFILE}},
                                {tty, {Found::notcopied, -1, EMFILE}},
                                {out, {Found::notcopied, -1, EBADF}},
                                {err, {Found::notterminal}}},
                               -1,
                               "standard input is a terminal that cannot be copied" + why(EMFILE) +
                                   ", /dev/tty cannot be copied" + why(EMFILE) +
                                   ", standard output is a terminal that cannot be copied" +
                                   why(EBADF) + ", standard error is not a terminal",
                               {in, tty, out, err}}),
    [](const testing::TestParamInfo<ChoiceCase>& test) {
      // GoogleTest does not take spaces or punctuation in a test name, so only letters and digits
      // are kept: "standard error last" becomes standarderrorlast. The descriptions must still
      // differ once stripped, as names in a suite have to be unique.
      std::string name;
      for (const char* p = test.param.what; *p != '\0'; ++p) {
        // isalnum is undefined for negative values, which a plain char may hold, hence the cast.
        if (std::isalnum(static_cast<unsigned char>(*p)) != 0) name += *p;
      }
      return name;
    });

}  // namespace
}  // namespace kvstage
