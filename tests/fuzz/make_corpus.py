#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/ beside
this file (see each target's source for the form of its input):

  receiver   the phase byte (0: from the start of the link, 1: after an
             answered discovery), then frames as ReceiverFuzzer.cpp reads them;
  endpoints  records of channel, flags, 16-bit length and payload;
  ini        INI files;
  sdr        serialised service-discovery descriptions (made with protoc);
  png        PNG images.

Run it again after changing a seed; the files are committed. Inputs that
once found a fault are kept beside the seeds under names of their own and
are not written here.
"""
import os
import struct
import subprocess
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")
PROTO_DIR = os.path.join(HERE, "..", "..", "projection_protocol", "dev", "protocol_proto")

FIRST, LAST, CONT, WHOLE = 1, 2, 0, 3
CONTROL, ENCRYPTED = 0x04, 0x08


def varint(value):
    value &= (1 << 64) - 1
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def field_varint(number, value):
    return varint(number << 3) + varint(value)


def field_bytes(number, data):
    return varint((number << 3) | 2) + varint(len(data)) + data


def payload(msg_type, body=b""):
    return struct.pack(">H", msg_type) + body


def frame(channel, flags, data, total=None):
    header = struct.pack(">BBH", channel, flags, len(data))
    if (flags & 3) == FIRST:
        header += struct.pack(">I", len(data) if total is None else total)
    return header + data


def version_response(status=0, options=b"", major=1, minor=7):
    return payload(2, struct.pack(">HHH", major, minor, status) + options)


PING_TUNING = field_bytes(1, field_bytes(1, field_varint(1, 3000) + field_varint(2, 5)
                                           + field_varint(3, 200) + field_varint(4, 5)))

E = WHOLE | ENCRYPTED
EC = WHOLE | ENCRYPTED | CONTROL

SEEDS = {
    # ---- From the start of the link ----
    "start-version-accepted": [0, frame(0, WHOLE, version_response())],
    "start-version-tuned": [0, frame(0, WHOLE, version_response(0, PING_TUNING))],
    "start-version-refused": [0, frame(0, WHOLE, version_response(1))],
    "start-version-short": [0, frame(0, WHOLE, payload(2, b"\x00\x01\x00"))],
    "start-handshake-garbage": [0, frame(0, WHOLE, version_response()),
                                frame(0, WHOLE, payload(3, b"\x16\x03\x03\x00\x02\x01\x00"))],
    "start-discovery-early": [0, frame(0, WHOLE, payload(5))],
    "start-open-early": [0, frame(1, WHOLE | CONTROL, payload(7, field_varint(1, 0) + field_varint(2, 1)))],
    "start-encrypted-flag": [0, frame(0, E, payload(5))],
    "start-fragmented": [0, frame(0, FIRST, version_response()[:4], total=8),
                         frame(0, LAST, version_response()[4:])],
    "start-huge-total": [0, frame(0, FIRST, b"\x00\x05", total=0xFFFFFFFF)],
    "start-short-control": [0, frame(2, WHOLE | CONTROL, b"\x00")],
    "start-truncated": [0, b"\x00\x03\x00\x10\x00\x02"],
    # ---- After an answered discovery (payloads are plaintext) ----
    "auth-discovery": [1, frame(0, E, payload(5, field_bytes(4, b"label")))],
    "auth-open-and-use": [1, frame(1, EC, payload(7, field_varint(1, 0) + field_varint(2, 1))),
                          frame(1, E, payload(0x8001, b"abc")),
                          frame(1, E, payload(0x8002)),
                          frame(1, EC, payload(9))],
    "auth-open-busy": [1, frame(3, EC, payload(7, field_varint(1, 1) + field_varint(2, 0)))],
    "auth-ping": [1, frame(0, E, payload(11, field_varint(1, 5) + field_varint(2, 1)
                                        + field_bytes(3, b"abc")))],
    "auth-ping-response": [1, frame(0, E, payload(12, field_varint(1, 0)))],
    # The answer to the head unit's own first ping (its timestamp is the
    # target's simulated start time).
    "auth-ping-answered": [1, frame(0, E, payload(12, field_varint(1, 1000000)))],
    "auth-focus": [1, frame(0, E, payload(13, field_varint(1, 2))),
                   frame(0, E, payload(18, field_varint(1, 3))),
                   frame(0, E, payload(17, field_varint(1, 2)))],
    "auth-notifications": [1, frame(0, E, payload(23, field_varint(1, 80) + field_varint(2, 60)
                                                  + field_varint(3, 1))),
                           frame(0, E, payload(22, field_bytes(1, field_bytes(1, b"A")
                                                               + field_varint(2, 7)))),
                           frame(0, E, payload(20)),
                           frame(0, E, payload(16))],
    "auth-byebye": [1, frame(0, E, payload(15, field_varint(1, 1)))],
    "auth-fragmented-ping": [1, frame(0, FIRST | ENCRYPTED,
                                      payload(11, field_varint(1, 9) + field_bytes(3, b"x" * 20))[:10],
                                      total=len(payload(11, field_varint(1, 9)
                                                        + field_bytes(3, b"x" * 20)))),
                             frame(0, LAST | ENCRYPTED,
                                   payload(11, field_varint(1, 9) + field_bytes(3, b"x" * 20))[10:])],
    "auth-plain-after-auth": [1, frame(0, WHOLE, payload(5))],
    "auth-version-again": [1, frame(0, E, version_response())],
    "auth-handshake-again": [1, frame(0, E, payload(3, b"\x16\x03\x03"))],
    "auth-unexpected-types": [1, frame(0, E, payload(4)), frame(0, E, payload(255)),
                              frame(0, E, payload(65535)), frame(0, E, b"\x00")],
    # A first fragment announcing a small total, then a flood of empty
    # continuation fragments; and a first fragment announcing nothing.
    "start-empty-fragment-flood": [0, frame(0, FIRST, version_response()[:4], total=8)]
                                  + [frame(0, CONT, b"")] * 3000,
    "start-zero-total": [0, frame(0, FIRST, b"", total=0), frame(0, LAST, b"")],
}


def encode(message, text):
    """The protocol message `message` (ovra.Name) given in protobuf text form."""
    return subprocess.run(["protoc", "--encode=" + message, "-I", PROTO_DIR, "protos.proto"],
                          input=text.encode(), stdout=subprocess.PIPE, check=True).stdout


def record(channel, body, control=False):
    return struct.pack(">BBH", channel, 0x04 if control else 0, len(body)) + body


def timestamped(msg_type, stamp, data):
    return struct.pack(">HQ", msg_type, stamp) + data


# Channels (and service ids) of the endpoints, in EndpointsFuzzer.cpp's order.
AUDIO, VIDEO, INPUT, SENSORS, ECHO, NAVIGATION, PHONE, PLAYBACK, MICROPHONE = range(1, 10)


def text_bytes(data):
    """Bytes as a protobuf text-format string literal."""
    return '"' + "".join("\\%03o" % b for b in data) + '"'



def endpoint_seeds():
    setup = lambda codec: payload(0x8000, encode("ovra.Setup", "type: %s" % codec))
    start = lambda session, index: payload(0x8001, encode(
        "ovra.Start", "session_id: %d configuration_index: %d" % (session, index)))
    idr = b"\x00\x00\x00\x01\x65\x88\x84\x00"
    inter = b"\x00\x00\x00\x01\x41\x9a\x02"
    return {
        "audio-session": [record(AUDIO, setup("MEDIA_CODEC_AUDIO_PCM")),
                          record(AUDIO, start(5, 1)),
                          record(AUDIO, payload(1, b"codec")),
                          record(AUDIO, timestamped(0, 77, b"\x01\x02" * 32)),
                          record(AUDIO, payload(0x8002, encode("ovra.Stop", "")))],
        "audio-bad-setup": [record(AUDIO, setup("MEDIA_CODEC_VIDEO_H264_BP")),
                            record(AUDIO, start(1, 9)), record(AUDIO, b"\x00")],
        "video-session": [record(VIDEO, setup("MEDIA_CODEC_VIDEO_H264_BP")),
                          record(VIDEO, start(9, 0)),
                          record(VIDEO, payload(1, b"\x00\x00\x00\x01\x67sps\x00\x00\x00\x01\x68pps")),
                          record(VIDEO, timestamped(0, 1, idr)),
                          record(VIDEO, timestamped(0, 2, inter)),
                          record(VIDEO, payload(0x8007, encode(
                              "ovra.VideoFocusRequestNotification",
                              "mode: VIDEO_FOCUS_NATIVE reason: PHONE_SCREEN_OFF"))),
                          record(VIDEO, payload(0x800A, encode(
                              "ovra.UpdateUiConfigReply", "ui_config { margins { top: 3 } }")))],
        "video-flood": [record(VIDEO, setup("MEDIA_CODEC_VIDEO_H264_BP")), record(VIDEO, start(9, 0))]
                       + [record(VIDEO, timestamped(0, i, inter)) for i in range(80)]
                       + [record(VIDEO, timestamped(0, 99, idr))],
        "video-start-out-of-range": [record(VIDEO, start(1, 2)), record(VIDEO, start(1, -1 & 0xFFFFFFFF))],
        "input-binding-and-feedback": [
            record(INPUT, payload(0x8002, encode("ovra.KeyBindingRequest", "keycodes: [3, 4, 999]"))),
            record(INPUT, payload(0x8004, encode("ovra.InputFeedback", "event: FEEDBACK_SELECT"))),
            record(INPUT, payload(0x8001, b"\xff\xff"))],
        "sensor-requests": [
            record(SENSORS, payload(0x8001, encode("ovra.SensorRequest",
                                                   "type: SENSOR_SPEED min_update_period: 100"))),
            record(SENSORS, payload(0x8001, encode("ovra.SensorRequest",
                                                   "type: SENSOR_COMPASS min_update_period: -1"))),
            record(SENSORS, payload(0x8003))],
        "navigation": [
            record(NAVIGATION, payload(0x8003, encode("ovra.NavigationStatus", "status: ACTIVE"))),
            record(NAVIGATION, payload(0x8004, encode(
                "ovra.NavigationNextTurnEvent",
                "road: \"Main\" turn_side: LEFT event: TURN turn_angle: 90 image: "
                + text_bytes(png(2, 2, 6, 8, [b"\xff\x00\x00\xff\x00\xff\x00\x80"] * 2))))),
            record(NAVIGATION, payload(0x8005, encode(
                "ovra.NavigationNextTurnDistanceEvent",
                "distance_meters: 120 time_to_turn_seconds: 9"))),
            record(NAVIGATION, payload(0x8002))],
        "phone-status": [record(PHONE, payload(0x8001, encode(
            "ovra.PhoneStatus",
            "calls { phone_state: IN_CALL call_duration_seconds: 3 caller_number: \"555\" "
            "caller_thumbnail: " + text_bytes(png(1, 1, 0, 8, [b"\x80"])) + " } signal_strength: 4")))],
        "playback-metadata": [
            record(PLAYBACK, payload(0x8001, encode("ovra.MediaPlaybackStatus",
                                                    "state: PLAYING media_source: \"radio\""))),
            record(PLAYBACK, payload(0x8003, encode(
                "ovra.MediaPlaybackMetadata",
                "song: \"A\" artist: \"B\" album_art: " + text_bytes(png(3, 1, 2, 8, [b"\x01" * 9])))))],
        "microphone": [
            record(MICROPHONE, payload(0x8005, encode("ovra.MicrophoneRequest",
                                                      "open: true max_unacked: 2"))),
            record(MICROPHONE, payload(0x8004, encode("ovra.Ack", "session_id: 1 ack: 2"))),
            record(MICROPHONE, payload(0x8005, encode("ovra.MicrophoneRequest", "open: false")))],
        "echo-bytes": [record(ECHO, b"hello\x00\x1b[31m"), record(ECHO, b"")],
        "channels-close-and-reopen": [
            record(VIDEO, payload(9), control=True),
            record(VIDEO, timestamped(0, 1, inter)),
            record(7, payload(7, encode("ovra.ChannelOpenRequest", "priority: 0 service_id: 2")),
                   control=True),
            record(7, setup("MEDIA_CODEC_VIDEO_H264_BP")),
            record(INPUT, payload(11), control=True)],
    }


INI_SEEDS = {
    "general.ini": b"""[general]
touchpad=true
touchpadport=7001
instrumentcluster=true
audioconfig=3:1:48000:16:2
navstatusconfig=500,1,256,256,16
driverposition=1
sessionconfiguration=3
fuel=unleaded,electric
[identity]
make=Olvane
year=2026
[sensors]
location=true
night_mode=false
""",
    "display.ini": b"""[general]
resolution=2
framerate=60
dpi=240
realdpi=200
marginwidth=10
marginheight=20
cropmargins=true
pixelaspectratio=1.25
decoderdepth=2
contentinsets=1,2,3,4
videoconfig=1,30,0,0,160,160,1,10000:2,60,4,6,240,200,2,15000
[keycodes]
home=true
rotary=true
""",
    "secondary.ini": b"""[general]
displays=cluster
[cluster]
displaytype=1
resolution=1
widgettype=3
uiconfig1=margins:1,2,3,4
[keyboard]
day=ctrl+d
""",
    "odd.ini": b"; comment\n[general\nkey\n=value\n[general]\ndpi=abc\nmarginwidth=-5\n",
}


SDR_SEEDS = {
    "display-and-input": """
make: "Olvane" model: "Desk" year: "2026" vehicle_id: "1"
services { id: 1 media_sink_service { available_type: MEDIA_CODEC_VIDEO_H264_BP
  video_configs { codec_resolution: VIDEO_800x480 frame_rate: VIDEO_FPS_30 width_margin: 0
    height_margin: 0 density: 160 pixel_aspect_ratio_e4: 10000
    ui_config { margins { left: 1 right: 2 } } } } }
services { id: 2 input_source_service { keycodes_supported: [3, 4]
  touchscreen { width: 800 height: 480 } } }
services { id: 3 media_sink_service { available_type: MEDIA_CODEC_AUDIO_PCM audio_type: AUDIO_STREAM_MEDIA
  audio_configs { sampling_rate: 48000 number_of_bits: 16 number_of_channels: 2 } } }
services { id: 4 sensor_source_service { sensors { sensor_type: SENSOR_SPEED } location_characterization: 3 } }
""",
    "cluster": """
services { id: 1 media_sink_service { display_id: 0 video_configs { codec_resolution: VIDEO_1280x720 } } }
services { id: 2 media_sink_service { display_id: 1 display_type: DISPLAY_TYPE_CLUSTER
  video_configs { codec_resolution: VIDEO_800x480 } } }
services { id: 3 input_source_service { display_id: 1 } }
""",
}


def png(width, height, color_type, bit_depth, rows, extra=b""):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", width, height, bit_depth, color_type, 0, 0, 0)
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + extra
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


PNG_SEEDS = {
    "rgba-2x2.png": png(2, 2, 6, 8, [b"\xff\x00\x00\xff\x00\xff\x00\x80"] * 2),
    "rgb-3x1.png": png(3, 1, 2, 8, [b"\x01\x02\x03\x04\x05\x06\x07\x08\x09"]),
    "grey-4x2.png": png(4, 2, 0, 8, [b"\x00\x40\x80\xff"] * 2),
    "palette-2x1.png": png(2, 1, 3, 8, [b"\x00\x01"],
                           extra=struct.pack(">I", 6) + b"PLTE" + b"\xff\x00\x00\x00\x00\xff"
                           + struct.pack(">I", zlib.crc32(b"PLTE\xff\x00\x00\x00\x00\xff") & 0xFFFFFFFF)),
    "grey16-1x1.png": png(1, 1, 0, 16, [b"\x12\x34"]),
    "too-wide.png": png(4096, 1, 0, 8, [b"\x00" * 4096]),
}


def write(target, name, data):
    directory = os.path.join(OUT, target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def main():
    for name, parts in SEEDS.items():
        write("receiver", name, bytes([parts[0]]) + b"".join(parts[1:]))
    for name, records in endpoint_seeds().items():
        write("endpoints", name, b"".join(records))
    for name, text in INI_SEEDS.items():
        write("ini", name, text)
    for name, text in SDR_SEEDS.items():
        write("sdr", name, encode("ovra.ServiceDiscoveryResponse", text))
    for name, data in PNG_SEEDS.items():
        write("png", name, data)
    for target in sorted(os.listdir(OUT)):
        print(f"{target}: {len(os.listdir(os.path.join(OUT, target)))} inputs")


if __name__ == "__main__":
    main()
