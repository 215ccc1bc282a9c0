#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <string>

// A line-based dump of a schema file's descriptors: top-level messages in
// declaration order, then top-level enums in declaration order; fields by
// number with label, type, explicit default and options; nested types and
// enum values in declaration order; reserved ranges inclusive.
std::string DumpSchemaFile(const google::protobuf::FileDescriptor* file);
