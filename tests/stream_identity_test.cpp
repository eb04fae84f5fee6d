// The program's identity goes into the environment beside the user's own
// properties: each key the user names anywhere libpulse looks keeps the
// user's value, the user's text stays as it was written, and what comes out
// is read by libpulse's own parser. (The sound servers' view of the stream
// is checked in tests/ui/stream_identity_test.py.)
#include "stream_identity.h"

#include <gtest/gtest.h>
#include <pulse/proplist.h>

#include <cstdlib>
#include <map>
#include <string>
#include <ostream>
#include <vector>

namespace {

constexpr const char *APP_ID = "net.pinknoisegen.PinkNoise";
const char *const VARIABLES[] = {"PULSE_PROP", "PULSE_PROP_OVERRIDE"};

typedef std::map<std::string, std::string> Properties;

// Up to six key and value pairs, ended by a null key.
typedef const char *Pairs[7][2];

// What a variable holds afterwards: these properties, parsed, after the
// user's own text; or exactly the user's text; or nothing at all.
struct Expected {
    Pairs parsed;
    const char *exactly;
    bool unset;
};

struct Case {
    const char *name;
    Pairs user;          // the environment before: variables and values
    Expected props;      // PULSE_PROP
    Expected overrides;  // PULSE_PROP_OVERRIDE
};

constexpr Expected OUR_PROPS = {
    {{"application.icon_name", APP_ID}, {"application.id", APP_ID}, {"media.role", "music"}}, nullptr, false};
constexpr Expected OUR_OVERRIDES = {{{"application.name", "Pink Noise Generator"}}, nullptr, false};

const Case CASES[] = {
    {"Nothing", {}, OUR_PROPS, OUR_OVERRIDES},
    {"EmptyVariables", {{"PULSE_PROP", ""}, {"PULSE_PROP_OVERRIDE", ""}}, OUR_PROPS, OUR_OVERRIDES},
    {"TheUsersRoleAndOtherKeys",
     {{"PULSE_PROP", "media.role=game  module-stream-restore.id='x y'"}},
     {{{"media.role", "game"}, {"module-stream-restore.id", "x y"}, {"application.icon_name", APP_ID},
       {"application.id", APP_ID}},
      nullptr,
      false},
     OUR_OVERRIDES},
    // A key the user overrides is not added to PULSE_PROP either, and the
    // other way round.
    {"KeysAcrossTheTwoVariables",
     {{"PULSE_PROP", "application.name=Mine"}, {"PULSE_PROP_OVERRIDE", "application.icon_name=\"my-icon\""}},
     {{{"application.name", "Mine"}, {"application.id", APP_ID}, {"media.role", "music"}}, nullptr, false},
     {{{"application.icon_name", "my-icon"}}, nullptr, false}},
    {"SingleKeyVariables",
     {{"PULSE_PROP_OVERRIDE_application.name", "Mine"}, {"PULSE_PROP_media.role", "game"}},
     {{{"application.icon_name", APP_ID}, {"application.id", APP_ID}}, nullptr, false},
     {{}, nullptr, true}},
    // libpulse ignores a variable it cannot parse whole; it is left as the
    // user wrote it, and the other one still gets ours.
    {"AVariableThatDoesNotParse", {{"PULSE_PROP", "media.role=\"game"}}, {{}, "media.role=\"game", false},
     OUR_OVERRIDES},
};

Properties as_properties(const Pairs &pairs)
{
    Properties found;
    for (const auto &pair : pairs)
        if (pair[0] != nullptr)
            found[pair[0]] = pair[1];
    return found;
}

Properties parsed(const char *text)
{
    Properties found;
    pa_proplist *list = pa_proplist_from_string(text);
    if (list == nullptr)
        return {{"(does not parse)", text}};
    void *state = nullptr;
    while (const char *key = pa_proplist_iterate(list, &state)) {
        const char *value = pa_proplist_gets(list, key);
        found[key] = value != nullptr ? value : "(not a string)";
    }
    pa_proplist_free(list);
    return found;
}

void expect_variable(const char *variable, const Expected &want, const std::string &users)
{
    const char *text = std::getenv(variable);
    if (want.unset) {
        EXPECT_EQ(text, nullptr) << variable << " = " << text;
        return;
    }
    ASSERT_NE(text, nullptr) << variable;
    if (want.exactly != nullptr) {
        EXPECT_STREQ(text, want.exactly) << variable;
        return;
    }
    EXPECT_EQ(parsed(text), as_properties(want.parsed)) << variable << " = " << text;
    EXPECT_EQ(std::string(text).compare(0, users.size(), users), 0)
        << variable << " no longer begins with the user's own text: " << text;
}

void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

class StreamIdentity : public testing::TestWithParam<Case> {};

TEST_P(StreamIdentity, AddsOnlyWhatTheUserLeavesOut)
{
    const Case &c = GetParam();
    for (const char *variable : VARIABLES)
        unsetenv(variable);
    Properties users = as_properties(c.user);
    for (const auto &set : users)
        setenv(set.first.c_str(), set.second.c_str(), 1);
    identify_audio_streams();
    expect_variable("PULSE_PROP", c.props, users["PULSE_PROP"]);
    expect_variable("PULSE_PROP_OVERRIDE", c.overrides, users["PULSE_PROP_OVERRIDE"]);

    // Once is enough: a second call finds every key named already.
    std::vector<std::string> before;
    for (const char *variable : VARIABLES)
        before.push_back(std::getenv(variable) != nullptr ? std::getenv(variable) : "(unset)");
    identify_audio_streams();
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(std::getenv(VARIABLES[i]) != nullptr ? std::getenv(VARIABLES[i]) : "(unset)", before[i])
            << VARIABLES[i];
}

INSTANTIATE_TEST_SUITE_P(Environments, StreamIdentity, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
