// Checks of the protocol schema that would catch a wrong field number,
// label, type, default, order or option: a full descriptor dump against
// an expected text written independently, and byte-level behaviour of the
// generated classes where the protocol fixes the bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SchemaDump.h"
#include "common.pb.h"
#include "protos.pb.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A path that cannot be opened yields an empty string, which the dump test rejects before
// comparing.
std::string readFile(const char* path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Partial serialisation writes even when required fields are missing, so tests can see the bytes
// of incomplete messages.
Bytes serialize(const google::protobuf::MessageLite& m) {
    std::string s;
    m.SerializePartialToString(&s);
    return Bytes(s.begin(), s.end());
}

template <typename M>
bool parse(M& m, const Bytes& b) {
    // A full parse: it fails on malformed bytes and on a missing required field.
    return m.ParseFromArray(b.data(), static_cast<int>(b.size()));
}

struct Counts {
    int messages = 0, nestedMessages = 0, enums = 0, nestedEnums = 0, packed = 0;
};

// Recurses through nested messages at every depth, adding each one's nested enums and packed
// fields. countFile calls it for each top-level message, so top-level fields are counted as packed
// too.
void countNested(const google::protobuf::Descriptor* d, Counts& c) {
    for (int i = 0; i < d->field_count(); ++i) c.packed += d->field(i)->is_packed() ? 1 : 0;
    c.nestedEnums += d->enum_type_count();
    for (int i = 0; i < d->nested_type_count(); ++i) {
        ++c.nestedMessages;
        countNested(d->nested_type(i), c);
    }
}

Counts countFile(const google::protobuf::FileDescriptor* f) {
    Counts c;
    c.messages = f->message_type_count();
    c.enums = f->enum_type_count();
    for (int i = 0; i < f->message_type_count(); ++i) countNested(f->message_type(i), c);
    return c;
}

}  // namespace

TEST(SchemaTest, DescriptorDumpMatchesExpectedText) {
    // The expected text must list the common file's dump before the ovra file's.
    std::string actual = DumpSchemaFile(common::PhoneInfo::descriptor()->file()) +
                         DumpSchemaFile(ovra::AuthResponse::descriptor()->file());
    std::string expected = readFile(EXPECTED_SCHEMA_FILE);
    ASSERT_FALSE(expected.empty());
    // Compare line by line so a failure names the first differing line.
    std::istringstream a(actual), e(expected);
    std::string la, le;
    int line = 0;
    // When one side runs out it reads as <end>, so an extra or missing line fails at the first
    // line past the shorter text; ASSERT stops at the first mismatch.
    while (true) {
        bool ga = static_cast<bool>(std::getline(a, la));
        bool ge = static_cast<bool>(std::getline(e, le));
        ++line;
        if (!ga && !ge) break;
        ASSERT_EQ(ge ? le : "<end>", ga ? la : "<end>") << "at line " << line;
    }
}

TEST(SchemaTest, FileShapes) {
    const auto* protos = ovra::AuthResponse::descriptor()->file();
    const auto* common = common::PhoneInfo::descriptor()->file();
    EXPECT_EQ("ovra", protos->package());
    EXPECT_EQ("common", common->package());
    // The ovra file must import exactly one file, and that file must be the common one.
    ASSERT_EQ(1, protos->dependency_count());
    EXPECT_EQ(common, protos->dependency(0));
    EXPECT_EQ(google::protobuf::FileDescriptor::SYNTAX_PROTO2, protos->syntax());
    EXPECT_EQ(google::protobuf::FileDescriptor::SYNTAX_PROTO2, common->syntax());

    // These counts pin the schema's size, so adding or removing a message, an enum or a packed
    // field fails here as well as in the dump.
    Counts p = countFile(protos);
    EXPECT_EQ(186, p.messages);
    EXPECT_EQ(10, p.nestedMessages);
    EXPECT_EQ(55, p.enums);
    EXPECT_EQ(13, p.nestedEnums);
    EXPECT_EQ(3, p.packed);
    Counts c = countFile(common);
    EXPECT_EQ(2, c.messages);
    EXPECT_EQ(0, c.enums);
    EXPECT_EQ("PhoneInfo", common->message_type(0)->name());
    EXPECT_EQ(0, protos->service_count());
}

TEST(SchemaTest, AuthResponseBytes) {
    struct Case {
        int32_t status;
        Bytes bytes;
    };
    const Case cases[] = {
        {0, {0x08, 0x00}},
        {-3, {0x08, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
        {-24, {0x08, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
    };
    // Each case checks both directions: the value serialises to exactly these bytes, and the bytes
    // parse back to the value.
    for (const auto& c : cases) {
        ovra::AuthResponse r;
        r.set_status(c.status);
        EXPECT_EQ(c.bytes, serialize(r)) << c.status;
        ovra::AuthResponse back;
        ASSERT_TRUE(parse(back, c.bytes));
        EXPECT_EQ(c.status, back.status());
    }
    // The version request's options are sent empty: no bytes at all.
    EXPECT_TRUE(serialize(ovra::VersionRequestOptions()).empty());
    EXPECT_EQ(1, ovra::PROTOCOL_MAJOR_VERSION);
    EXPECT_EQ(7, ovra::PROTOCOL_MINOR_VERSION);
}

TEST(SchemaTest, ClosedEnumsAndInt32Statuses) {
    // status = -252 as a varint: not a declared MessageStatus.
    const Bytes minus252 = {0x08, 0x84, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
    const Bytes minus254 = {0x08, 0x82, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};

    ovra::ChannelOpenResponse open;
    EXPECT_FALSE(parse(open, minus252)) << "required closed enum with an undeclared number";
    ovra::ChannelOpenResponse busy;
    ASSERT_TRUE(parse(busy, minus254));
    EXPECT_EQ(ovra::STATUS_BUSY, busy.status());

    ovra::AuthResponse auth;  // int32 status takes any number
    ASSERT_TRUE(parse(auth, minus252));
    EXPECT_EQ(-252, auth.status());

    struct Valid {
        int value;
        bool valid;
    };
    const Valid table[] = {{-255, true}, {-254, true}, {-253, true}, {-252, false}, {-251, true},
                           {-250, true}, {-249, false}, {-26, false}, {-25, true},  {-1, true},
                           {0, true},    {1, true},     {2, false}};
    // The table mixes declared and undeclared numbers on both sides of gaps, so a shifted value
    // number fails.
    for (const auto& v : table) EXPECT_EQ(v.valid, ovra::MessageStatus_IsValid(v.value)) << v.value;

    // Sweeps every number from -1 to one past the last accepted value and reports only the
    // mismatches, so a failure names each wrong number without adding thousands of passing
    // assertions.
    for (int i = -1; i <= 30516; ++i) {
        bool expect = i == 1 || i == 7 || i == 30515;
        if (ovra::OvraConstants_IsValid(i) != expect) ADD_FAILURE() << "OvraConstants " << i;
    }
    for (int i = -2; i <= 5; ++i) EXPECT_EQ(i >= 0 && i <= 3, ovra::FragInfo_IsValid(i)) << i;

    // An undeclared number in an optional enum field leaves it unset.
    ovra::VideoFocusNotification focus;
    ASSERT_TRUE(parse(focus, Bytes{0x08, 0x63}));
    EXPECT_FALSE(focus.has_focus());
    // Reading the unset field still returns the enum's default, which is its first declared value.
    EXPECT_EQ(ovra::VIDEO_FOCUS_PROJECTED, focus.focus());
}

TEST(SchemaTest, PackedAndUnpackedRepeatedScalars) {
    // keycodes (field 1 of KeyBindingRequest) is packed; receive_timestamp_ns
    // (field 3 of Ack) is not. Writers use their own form, readers take both.
    ovra::KeyBindingRequest keys;
    keys.add_keycodes(3);
    keys.add_keycodes(4);
    EXPECT_EQ((Bytes{0x0A, 0x02, 0x03, 0x04}), serialize(keys));
    ovra::KeyBindingRequest keysUnpacked;
    ASSERT_TRUE(parse(keysUnpacked, Bytes{0x08, 0x03, 0x08, 0x04}));
    EXPECT_EQ(2, keysUnpacked.keycodes_size());
    EXPECT_EQ(4, keysUnpacked.keycodes(1));

    ovra::Ack ack;
    ack.set_session_id(1);
    ack.add_receive_timestamp_ns(5);
    ack.add_receive_timestamp_ns(6);
    EXPECT_EQ((Bytes{0x08, 0x01, 0x18, 0x05, 0x18, 0x06}), serialize(ack));
    ovra::Ack ackPacked;
    ASSERT_TRUE(parse(ackPacked, Bytes{0x08, 0x01, 0x1A, 0x02, 0x05, 0x06}));
    ASSERT_EQ(2, ackPacked.receive_timestamp_ns_size());
    EXPECT_EQ(6u, ackPacked.receive_timestamp_ns(1));
}

TEST(SchemaTest, UnsetFieldsReadFirstDeclaredValueOrExplicitDefault) {
    // A proto2 enum field without an explicit default reads as the enum's first declared value.
    // BLUETOOTH_PAIRING_UNAVAILABLE being -1 shows that this first value need not be zero.
    EXPECT_EQ(ovra::STATUS_UNSOLICITED_MESSAGE, ovra::ChannelOpenResponse().status());
    EXPECT_EQ(ovra::STATUS_UNSOLICITED_MESSAGE, ovra::SensorResponse().status());
    EXPECT_EQ(ovra::VOICE_SESSION_START, ovra::VoiceSessionNotification().status());
    EXPECT_EQ(ovra::MediaPlaybackStatus::STOPPED, ovra::MediaPlaybackStatus().state());
    EXPECT_EQ(ovra::BLUETOOTH_PAIRING_UNAVAILABLE, ovra::BluetoothPairingRequest().pairing_method());
    EXPECT_EQ(-1, ovra::BLUETOOTH_PAIRING_UNAVAILABLE);

    EXPECT_EQ(ovra::MEDIA_CODEC_AUDIO_PCM, ovra::MediaSinkService().available_type());
    EXPECT_EQ(ovra::MEDIA_CODEC_AUDIO_PCM, ovra::MediaSourceService().available_type());
    // These two booleans read true when unset, so their schema must give an explicit default.
    EXPECT_TRUE(ovra::CarConnectedDevices().final_list());
    EXPECT_TRUE(ovra::MediaGetNode().get_album_art());

    // A false flag or an empty string that is set still reaches the wire.
    ovra::VideoFocusNotification n;
    n.set_focus(ovra::VIDEO_FOCUS_NATIVE);
    n.set_unsolicited(false);
    EXPECT_EQ((Bytes{0x08, 0x02, 0x10, 0x00}), serialize(n));
}

TEST(SchemaTest, RequiredFieldsAndUnknownFields) {
    ovra::ChannelOpenRequest req;  // priority and service_id are required
    // Empty input leaves both required fields unset, so the full parse fails.
    EXPECT_FALSE(parse(req, Bytes{}));
    // Field numbers the message does not declare are kept as unknown fields.
    ovra::ByeByeResponse bye;
    // Parsing keeps the undeclared field, and serialising writes it back byte for byte.
    ASSERT_TRUE(parse(bye, Bytes{0x78, 0x01}));
    EXPECT_EQ((Bytes{0x78, 0x01}), serialize(bye));
}
