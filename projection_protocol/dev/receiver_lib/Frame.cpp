/*
 * Splits a frame's flags byte into fragment kind, channel control and encrypted bits using the
 * FrameCodec masks.
 */
#include "Frame.h"

#include "FrameCodec.h"

int Frame::fragInfo() const { return flags & FrameCodec::kFragMask; }
bool Frame::isChannelControl() const { return (flags & FrameCodec::kFlagChannelControl) != 0; }
bool Frame::isEncrypted() const { return (flags & FrameCodec::kFlagEncrypted) != 0; }
