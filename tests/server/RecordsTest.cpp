/*
 * Feeds small JSON texts to the record decoders and checks which are taken, which throw
 * `DecodeError` and which values stand in for missing ones. No server or client runs here: each
 * test parses a text, passes it to `fromJson`, `fromReply` or `figureFromReply` and compares the
 * result. The strictness differs by type: account and screen records fail on a wrong member, a
 * sequence falls back to defaults, and a prerender job with impossible numbers arrives marked
 * invalid. The tables of cases record these differences, so a changed rule shows up as a changed
 * row.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "server/APIError.h"
#include "server/Figure.h"
#include "server/PrerenderJob.h"
#include "server/Records.h"
#include "server/Sequence.h"

using namespace server;

namespace {
Json parse(const char* text) { return Json::parse(text); }
template <class T>
std::function<void(const Json&)> decoder() {
  // The decoded record is thrown away, since only whether decoding throws matters. Hiding the type
  // behind a `std::function` lets one table hold decoders of different records.
  return [](const Json& j) { (void)T::fromJson(j); };
}
}  // namespace

TEST(Records, RequiredAndOptionalMembers) {
  // `valid` false asks for a `DecodeError` in particular; an exception of the JSON library that
  // slipped through would fail the row.
  struct Case {
    const char* what;
    std::function<void(const Json&)> decode;
    const char* json;
    bool valid;
  };
  // An optional member may be missing or null, but with a wrong type it fails the record: a
  // tenant's name may be null and may not be 5. A bad element fails the whole list it stands in.
  // Counters must be whole numbers in range, so -1, 2.5 and 1e300 are all refused when the
  // preparation state is decoded by itself.
  const Case cases[] = {
      {"tenant without name", decoder<TenantResponse>(), R"({"tenant":{"id":"t","email":"a@b"}})",
       true},
      {"tenant without email", decoder<TenantResponse>(), R"({"tenant":{"id":"t"}})", false},
      {"tenant name null", decoder<Tenant>(), R"({"id":"t","email":"e","name":null})", true},
      {"tenant name number", decoder<Tenant>(), R"({"id":"t","email":"e","name":5})", false},
      {"login without token", decoder<AuthResponse>(), R"({"tenant":{"id":"t","email":"e"}})",
       false},
      {"config {}", decoder<AuthConfig>(), "{}", true},
      {"config play_url null", decoder<AuthConfig>(), R"({"play_url":null})", true},
      {"health {}", decoder<Health>(), "{}", false},
      {"health false", decoder<Health>(), R"({"ok":false})", true},
      {"ok {}", decoder<OK>(), "{}", true},
      {"ok false", decoder<OK>(), R"({"ok":false})", true},
      {"ok not an object", decoder<OK>(), "[]", false},
      {"minimal screen", decoder<RemoteDevice>(), R"({"id":"d","device_code":"C","online":true})",
       true},
      {"screen without online", decoder<RemoteDevice>(), R"({"id":"d","device_code":"C"})", false},
      {"screen online as text", decoder<RemoteDevice>(),
       R"({"id":"d","device_code":"C","online":"ja"})", false},
      {"page_ids with a number", decoder<RemoteDevice>(),
       R"({"id":"d","device_code":"C","online":true,"page_ids":["a",1]})", false},
      {"prerender minimal", decoder<RemoteDevice>(),
       R"({"id":"d","device_code":"C","online":true,"prerender":{"total":3,"ready":1}})", true},
      {"prerender without total", decoder<RemoteDevice>(),
       R"({"id":"d","device_code":"C","online":true,"prerender":{"ready":1}})", false},
      {"prerender without ready", decoder<RemoteDevice>(),
       R"({"id":"d","device_code":"C","online":true,"prerender":{"total":1}})", false},
      {"prerender count negative", decoder<RemoteDevice::Prerender>(), R"({"total":-1,"ready":0})",
       false},
      {"prerender count huge", decoder<RemoteDevice::Prerender>(), R"({"total":1e300,"ready":0})",
       false},
      {"prerender count fraction", decoder<RemoteDevice::Prerender>(), R"({"total":2.5,"ready":0})",
       false},
      {"prerender tier beyond range", decoder<RemoteDevice::Prerender>(),
       R"({"total":1,"ready":0,"tier":99999999999})", false},
      {"one bad screen fails the list", decoder<DevicesResponse>(),
       R"({"devices":[{"id":"a","device_code":"A","online":true},{"id":"b","device_code":"B"}]})",
       false},
      {"one bad page fails the list", decoder<PagesResponse>(),
       R"({"pages":[{"id":"a"},{"name":"x"}]})", false},
      {"registered", decoder<Registered>(), R"({"device_code":"C","device_key":"K"})", true},
      {"takeover without key", decoder<Takeover>(),
       R"({"device":{"id":"d","device_code":"C","online":true}})", false},
  };
  for (const auto& c : cases) {
    // Parsed outside the expectations, so a typing error in a row's JSON cannot pass for a refused
    // record.
    Json j = Json::parse(c.json);
    if (c.valid) {
      EXPECT_NO_THROW(c.decode(j)) << c.what;
    } else {
      EXPECT_THROW(c.decode(j), DecodeError) << c.what;
    }
  }
}

// The preparation state is shown only: a counter out of range drops it, not the screen and with
// it every screen of the account. A counter of the wrong type still fails the list.
TEST(Records, AnOutOfRangeCounterDropsOnlyThePreparationState) {
  // Puts the given state on screen "a" and a good one on screen "b", so each case shows whether
  // the damage stays with its own screen.
  auto list = [](const std::string& prerender) {
    return DevicesResponse::fromJson(Json::parse(
        R"({"devices":[{"id":"a","device_code":"A","online":true,"prerender":)" + prerender +
        R"(},{"id":"b","device_code":"B","online":true,"prerender":{"total":2,"ready":1}}]})"));
  };
  for (const char* prerender :
       {R"({"total":3,"ready":1,"showing":-1})", R"({"total":3,"ready":1,"tier":99999999999})",
        R"({"total":3,"ready":1,"eta_sec":1e15})", R"({"total":-1,"ready":0})"}) {
    auto devices = list(prerender).devices;
    ASSERT_EQ(devices.size(), 2u) << prerender;
    // The state alone would throw, as the table above has it for a total of -1; the screen that
    // holds it turns this into an absent state.
    EXPECT_FALSE(devices[0].prerender) << prerender;
    EXPECT_EQ(devices[1].prerender->total, 2) << prerender;
  }
  // Neither 2.5 nor 1e300 is a whole number that a 64-bit integer can hold, so both count as a
  // wrong type and fail the list. The 1e15 above is such a number and merely lies out of range.
  EXPECT_THROW(list(R"({"total":2.5,"ready":1})"), DecodeError);
  EXPECT_THROW(list(R"({"total":1e300,"ready":1})"), DecodeError);
}

TEST(Records, ScreenReadsEveryMemberAndComparesPrerender) {
  // The unknown member "extra" must be ignored, so that a server can add members without breaking
  // this client.
  auto d = RemoteDevice::fromJson(parse(R"({"id":"d","device_code":"C","name":"Eingang",
      "online":false,"page_ids":["p1","p2"],"orientation":"portrait","group_id":"g",
      "player_id":"pl","user_agent":"ua","extra":1,
      "prerender":{"total":3,"ready":1,"showing":2,"tier":2160,"eta_sec":90,
                   "waiting_for":"helper","working":{"name":"S","by":"helper"}}})"));
  EXPECT_EQ(d.name, "Eingang");
  EXPECT_EQ(d.page_ids, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(d.group_id, "g");
  ASSERT_TRUE(d.prerender);
  EXPECT_EQ(d.prerender->showing, 2);
  EXPECT_EQ(d.prerender->working->by, "helper");
  // The copies differ only in one counter deep in the preparation state, 91 against 90, so the
  // comparison has to reach into the nested record.
  RemoteDevice other = d;
  other.prerender->eta_sec = 91;
  EXPECT_NE(d, other);
}

TEST(Sequence, ReadsLeniently) {
  // Pages without a text "id" are skipped one by one: the second has none and the fourth has a
  // number, which leaves "a" and "b" in their order.
  auto s = Sequence::fromJson(parse(R"({"kind":"wall","ratio":1.5,"pages":[
      {"id":"a","duration_sec":20},{"name":"x"},{"id":"b","schedule":{"days":[1,2]}},
      {"id":7}]})"));
  EXPECT_EQ(s.kind, "wall");
  EXPECT_FALSE(s.name);
  EXPECT_EQ(s.ratio, 1.5);
  ASSERT_EQ(s.pages.size(), 2u);
  EXPECT_EQ(s.pages[0].id, "a");
  EXPECT_EQ(s.pages[0].duration, 20);
  EXPECT_FALSE(s.pages[0].schedule);
  // 15 is the duration of a page that names none.
  EXPECT_EQ(s.pages[1].duration, 15);
  EXPECT_EQ(s.pages[1].schedule, parse(R"({"days":[1,2]})"));
  // The page keeps its whole JSON as it came, including members that were also read into fields.
  EXPECT_EQ(s.pages[1].raw, parse(R"({"id":"b","schedule":{"days":[1,2]}})"));

  struct Case {
    const char* json;
    double ratio;
    std::vector<std::int64_t> durations;
  };
  // Something that is no object among the pages empties the list, unlike a page without an id.
  // Durations lose their fraction, 7.9 becoming 7, and true counts as 1; text gives the default
  // 15. Small negative values and 0 stay, while -2e9 is out of range and gives 15. A ratio that is
  // text, zero, negative or 1e308 becomes 16:9.
  const Case cases[] = {
      {R"({"pages":[{"id":"a"},5]})", 16.0 / 9.0, {}},
      {R"({"ratio":"16:9","pages":[{"id":"a","duration_sec":"20"}]})", 16.0 / 9.0, {15}},
      {R"({"pages":[{"id":"a","duration_sec":7.9},{"id":"b","duration_sec":true}]})",
       16.0 / 9.0,
       {7, 1}},
      {R"({"pages":[{"id":"a","duration_sec":-3},{"id":"b","duration_sec":0}]})",
       16.0 / 9.0,
       {-3, 0}},
      {"{}", 16.0 / 9.0, {}},
      // Numbers no screen can have count as missing: the page list stays.
      {R"({"ratio":0,"pages":[{"id":"a","duration_sec":1e300},{"id":"b","duration_sec":4}]})",
       16.0 / 9.0,
       {15, 4}},
      {R"({"ratio":-1.5,"pages":[{"id":"a","duration_sec":-2e9}]})", 16.0 / 9.0, {15}},
      {R"({"ratio":1e308,"pages":[{"id":"a","duration_sec":1e9}]})", 16.0 / 9.0, {1000000000}},
  };
  for (const auto& c : cases) {
    auto seq = Sequence::fromJson(parse(c.json));
    EXPECT_EQ(seq.kind, "device") << c.json;
    // An exact comparison of doubles works because the expected value is the same division of 16.0
    // by 9.0.
    EXPECT_EQ(seq.ratio, c.ratio) << c.json;
    std::vector<std::int64_t> durations;
    for (const auto& p : seq.pages) durations.push_back(p.duration);
    EXPECT_EQ(durations, c.durations) << c.json;
  }
  // The one strict rule: the reply itself must be an object.
  for (const char* bad : {"[]", "\"x\""}) {
    EXPECT_THROW(Sequence::fromJson(parse(bad)), DecodeError) << bad;
  }
}

namespace {
const char* kKey = "0123456789abcdef-01234567";
// Builds a valid reply, then lets `job` replace or add members of the job and `top` supply members
// beside it. A test thus names only what it changes.
Json jobReply(Json job, Json top = Json::object()) {
  Json j = {{"key", kKey},    {"seconds", 12.5}, {"width", 1920},
            {"height", 1080}, {"fps", 30},       {"pages", Json::array({Json{{"id", "p"}}})}};
  // Runs after the defaults are in place, so a given member wins: {"fps", "30"} turns the number
  // 30 into a text.
  for (auto& [k, v] : job.items()) j[k] = v;
  top["job"] = j;
  return top;
}
}  // namespace

TEST(PrerenderJob, RequiredMembersAndRanges) {
  auto job = PrerenderJob::fromReply(jobReply(Json::object()), "https://q.de/app/");
  EXPECT_EQ(job.key, kKey);
  EXPECT_EQ(job.seconds, 12.5);
  EXPECT_EQ(job.width, 1920);
  EXPECT_EQ(job.fps, 30);
  EXPECT_EQ(job.pages.size(), 1u);
  // A missing "upload" means yes, whereas the other switches and optional parts are off when
  // missing.
  EXPECT_TRUE(job.upload);
  EXPECT_FALSE(job.loop || job.background || job.serverParallel || job.clip || job.base ||
               job.seam);
  EXPECT_EQ(job.codec, "");
  // Fractions are cut off and not rounded: 1280.7 gives 1280.
  EXPECT_EQ(PrerenderJob::fromReply(jobReply({{"width", 1280.7}}), "https://q.de").width, 1280);

  EXPECT_EQ(job.invalid, "");

  // These throw instead of arriving as invalid: the job is missing, a member has the wrong type,
  // or the key does not have the store's form. Without a usable key there would be no path under
  // which to report the job as failed.
  const Json rejected[] = {
      Json::object(),
      Json{{"job", nullptr}},
      jobReply({{"fps", "30"}}),
      jobReply({{"pages", Json::object()}}),
      jobReply({{"key", "../../etc/passwd"}}),
      jobReply({{"key", "0123456789ABCDEF-01234567"}}),
  };
  for (const auto& reply : rejected) {
    EXPECT_THROW(PrerenderJob::fromReply(reply, "https://q.de"), DecodeError) << reply.dump();
  }

  // A job with a valid key but values no render can have still arrives, marked invalid with a
  // reason the worker reports back when it fails the job.
  struct Invalid {
    Json members;
    const char* reason;
  };
  // Only the first bad member is named: the row with a bad height and a bad fps speaks of the
  // height alone. For "seconds" the lower bound is itself excluded, so 0 is refused.
  const Invalid invalid[] = {
      {{{"seconds", 0}},
       "Ungültiger Auftrag: „seconds“ liegt außerhalb des erlaubten Bereichs (über 0 bis 86400)."},
      {{{"seconds", 1e12}},
       "Ungültiger Auftrag: „seconds“ liegt außerhalb des erlaubten Bereichs (über 0 bis 86400)."},
      {{{"width", 1e300}},
       "Ungültiger Auftrag: „width“ liegt außerhalb des erlaubten Bereichs (2 bis 16384)."},
      {{{"height", -1080}, {"fps", 100000}},
       "Ungültiger Auftrag: „height“ liegt außerhalb des erlaubten Bereichs (2 bis 16384)."},
      {{{"fps", 100000}},
       "Ungültiger Auftrag: „fps“ liegt außerhalb des erlaubten Bereichs (1 bis 240)."},
  };
  for (const auto& c : invalid) {
    auto bad = PrerenderJob::fromReply(jobReply(c.members), "https://q.de");
    // The key has to survive, because the worker needs it to fail the job.
    EXPECT_EQ(bad.key, kKey) << c.members.dump();
    EXPECT_EQ(bad.invalid, c.reason) << c.members.dump();
  }
  // A transition job takes its length from its plan: its "seconds" is not checked.
  for (double seconds : {0.0, -3.0, 1e12}) {
    auto seam = PrerenderJob::fromReply(jobReply({{"seconds", seconds}, {"seam", Json::object()}}),
                                        "https://q.de");
    EXPECT_EQ(seam.invalid, "") << seconds;
    // Whatever number was sent, a transition job carries 0 here, so no code can mistake it for a
    // length.
    EXPECT_EQ(seam.seconds, 0) << seconds;
    EXPECT_TRUE(seam.seam);
  }
}

TEST(PrerenderJob, OptionalMembers) {
  const std::string k2 = "fedcba9876543210-89abcdef";
  // Gives the number of extra outputs left after reading, with the main job always 1920 by 1080.
  auto extraKeys = [&](Json extra) {
    std::vector<ExtraOut> out =
        PrerenderJob::fromReply(jobReply({{"extra", extra}}), "https://q.de").extra;
    return out.size();
  };
  auto entry = [&](Json w, Json h) { return Json{{"key", k2}, {"width", w}, {"height", h}}; };
  EXPECT_EQ(extraKeys(Json::array({entry(1280, 720)})), 1u);
  // Each entry breaks one rule: an odd width, a width of 0, an odd height, a width of 2000 in a
  // job 1920 wide, and no key at all. None of them fails the job.
  EXPECT_EQ(extraKeys(Json::array({entry(1281, 720), entry(0, 720), entry(1280, 1081),
                                   entry(2000, 720), Json{{"width", 640}, {"height", 360}}})),
            0u);
  // An entry whose key is no store key is left out alone.
  auto badKey = entry(640, 360);
  badKey["key"] = "x/y";
  EXPECT_EQ(extraKeys(Json::array({badKey, entry(1280, 720)})), 1u);
  // The refused key is kept in a list of its own, so the entry is not lost silently.
  EXPECT_EQ(PrerenderJob::fromReply(jobReply({{"extra", Json::array({badKey})}}), "https://q.de")
                .refusedExtraKeys,
            std::vector<std::string>{"x/y"});
  // An element that is no object drops the whole list, even the good entry before it; a bad key
  // costs only its own entry.
  EXPECT_EQ(extraKeys(Json::array({entry(1280, 720), 5})), 0u);
  EXPECT_EQ(extraKeys("none"), 0u);

  // The server address has a path here, which shows below what a relative address is joined to.
  auto read = [](Json members) {
    return PrerenderJob::fromReply(jobReply(members, {{"parallel", true}}), "https://q.de/app/x");
  };
  // A clip must end after it begins, so 5 to 5 is empty and dropped. Times given as text drop it
  // too, and the job stays in both cases.
  EXPECT_FALSE(read({{"clip", {{"from", 5}, {"to", 5}}}}).clip);
  EXPECT_EQ(read({{"clip", {{"from", 1}, {"to", 4.5}}}}).clip, (std::pair<double, double>{1, 4.5}));
  EXPECT_FALSE(read({{"clip", {{"from", "1"}, {"to", 4}}}}).clip);

  auto base =
      read({{"base", {{"url", "/videos/a.mp4"}, {"layout", nullptr}, {"loop", "0.0000,9.0000"}}}})
          .base;
  ASSERT_TRUE(base);
  // A path that starts with a slash is joined to the origin alone: the "/app/x" of the server
  // address is gone.
  EXPECT_EQ(base->url, "https://q.de/videos/a.mp4");
  EXPECT_EQ(base->gen, 0);
  // A "layout" of null is still a layout. Leaving the member out, as in a case further down, drops
  // the base.
  EXPECT_TRUE(base->layout.is_null());
  // "gen" is any whole number the JSON number holds; none that it holds drops the base.
  const std::pair<Json, std::int64_t> gens[] = {
      {4, 4},
      {7.9, 7},
      {-3, -3},
      {4294967296LL, 4294967296LL},
      {18446744073709551615ULL, INT64_MAX},
      {1e30, INT64_MAX},
      {-1e30, INT64_MIN},
  };
  // Fractions are cut off toward zero, and numbers beyond 64 bits stop at the nearest end:
  // 18446744073709551615 and 1e30 both give INT64_MAX, and -1e30 gives INT64_MIN. Converting such
  // a double directly would be undefined behaviour in C++.
  for (const auto& [gen, want] : gens) {
    auto withGen =
        read({{"base",
               {{"url", "https://cdn.de/a.mp4"}, {"layout", 1}, {"loop", "0,9"}, {"gen", gen}}}})
            .base;
    ASSERT_TRUE(withGen) << gen.dump();
    EXPECT_EQ(withGen->gen, want) << gen.dump();
  }
  // A base needs a readable loop, a layout and a web address. An empty loop, a missing layout and
  // a "file:" address each drop the base and leave the job without one.
  EXPECT_FALSE(read({{"base", {{"url", "/a.mp4"}, {"layout", 1}, {"loop", ""}}}}).base);
  EXPECT_FALSE(read({{"base", {{"url", "/a.mp4"}, {"loop", "0,9"}}}}).base);
  EXPECT_FALSE(
      read({{"base", {{"url", "file:///etc/passwd"}, {"layout", 1}, {"loop", "0,9"}}}}).base);

  // The member's presence decides, not its value: even null makes this a transition job. What is
  // kept is the whole job object, which is why "key" can be read from it.
  auto seam = read({{"seam", nullptr}});
  ASSERT_TRUE(seam.seam);
  EXPECT_EQ((*seam.seam)["key"], kKey);
  EXPECT_TRUE(seam.seam->contains("seam"));
  EXPECT_TRUE(seam.serverParallel);

  // Numbers serve as booleans here: 0 switches "upload" off and 1 switches "background" on.
  auto flags = read({{"upload", 0}, {"loop", true}, {"background", 1}, {"codec", "hevc10"}});
  EXPECT_FALSE(flags.upload);
  EXPECT_TRUE(flags.loop);
  EXPECT_TRUE(flags.background);
  EXPECT_EQ(flags.codec, "hevc10");
  // A text is no boolean, so "upload" falls back to its default of yes.
  EXPECT_TRUE(read({{"upload", "nein"}}).upload);
}

TEST(Figure, Base64AndPoints) {
  // A small base64 encoder of the test's own, so the decoder is not checked against its own
  // counterpart. It takes the floats' bytes in the order the machine stores them.
  auto positions = [](std::vector<float> values) {
    std::string bytes(reinterpret_cast<const char*>(values.data()), values.size() * 4);
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    // `unsigned char` matters: a negative `char` would be sign-extended and set bits above its own
    // eight in the buffer.
    for (unsigned char c : bytes) {
      buffer = (buffer << 8) | c;
      bits += 8;
      while (bits >= 6) out += alphabet[(buffer >> (bits -= 6)) & 63];
    }
    // The bits left over are filled with zeros on the right. One byte leaves 2 bits, shifted up by
    // 4 for a second character, and the loop below adds "==" to reach four.
    if (bits) out += alphabet[(buffer << (6 - bits)) & 63];
    while (out.size() % 4) out += '=';
    return out;
  };
  auto reply = [](const std::string& text) {
    return Json{{"figure", {{"positions", text}, {"ground", -0.5}}}};
  };
  // Six floats are 24 bytes and make two points of x, y and z.
  auto six = figureFromReply(reply(positions({1, 2, 3, 4, 5, 6})));
  EXPECT_EQ(six.points, (std::vector<Figure::Point>{{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(six.ground, -0.5f);
  // Eight floats make two points and a rest of two, which is dropped without an error. Two floats
  // alone therefore give an empty figure, just as an empty text does.
  EXPECT_EQ(figureFromReply(reply(positions({1, 2, 3, 4, 5, 6, 7, 8}))).points.size(), 2u);
  EXPECT_TRUE(figureFromReply(reply("")).points.empty());
  EXPECT_TRUE(figureFromReply(reply(positions({1, 2}))).points.empty());
  // 10 bytes: two floats, no point.
  EXPECT_TRUE(figureFromReply(reply("AACAPwAAAEAAAA==")).points.empty());

  // 12 bytes become 16 characters, and the line break goes between the first two groups of four.
  // Skipping white space, as some decoders do, would accept it.
  std::string broken = positions({1, 2, 3});
  broken.insert(4, "\n");
  // Two texts are not base64 and two decode to values no point may have: a NaN, and 1e30, which is
  // finite but too large.
  for (const std::string& bad :
       {broken, std::string("nicht base64!"),
        positions({1, std::numeric_limits<float>::quiet_NaN(), 3}), positions({1, 2, 1e30f})}) {
    // Caught by hand instead of with `EXPECT_THROW`, because the status and the code of the error
    // are compared as well.
    try {
      figureFromReply(reply(bad));
      ADD_FAILURE() << bad;
    } catch (const APIError& e) {
      EXPECT_EQ(e.status(), 0);
      EXPECT_EQ(e.code(), "bad_figure");
    }
  }
  // A missing "figure" or "ground" is a decoding error; "bad_figure" is kept for positions that
  // are there but unusable.
  EXPECT_THROW(figureFromReply(Json::object()), DecodeError);
  EXPECT_THROW(figureFromReply(Json{{"figure", {{"positions", ""}}}}), DecodeError);
  EXPECT_EQ(decodeBase64("YWI"), "ab");  // padding may be left out
}

TEST(FigureJob, InputsDecodeCompletelyOrNotAtAll) {
  // A transform may have any number of values, none included, but the member itself must be there.
  // "sharp" may be left out.
  auto job = FigureJob::fromJson(parse(R"({"job":{"masterId":"m1","inputs":[
      {"seq":1,"url":"/p/1.jpg","transform":[1,0,0,0],"sharp":true},
      {"seq":2,"url":"https://x.de/2.jpg","transform":[]}]}})"));
  EXPECT_EQ(job.masterId, "m1");
  ASSERT_EQ(job.inputs.size(), 2u);
  EXPECT_EQ(job.inputs[0].sharp, true);
  EXPECT_FALSE(job.inputs[1].sharp);
  // A job without inputs is valid as long as the list is present.
  EXPECT_TRUE(
      FigureJob::fromJson(parse(R"({"job":{"masterId":"m1","inputs":[]}})")).inputs.empty());
  // The rows lack the "masterId", the inputs or the transform, or have a text where "seq" or a
  // transform value must be a number. One bad input fails the whole job, so a figure is never
  // built from a part of its pictures.
  for (const char* bad :
       {R"({"job":{"inputs":[]}})", R"({"job":{"masterId":"m1"}})",
        R"({"job":{"masterId":"m1","inputs":[{"seq":1,"url":"u"}]}})",
        R"({"job":{"masterId":"m1","inputs":[{"seq":"1","url":"u","transform":[]}]}})",
        R"({"job":{"masterId":"m1","inputs":[{"seq":1,"url":"u","transform":["a"]}]}})"}) {
    EXPECT_THROW(FigureJob::fromJson(parse(bad)), DecodeError) << bad;
  }
}
