/*
 * Renders a schema file's descriptors as indented text, one line per message, enum, field, enum
 * value and reserved range, so that a test can compare it with an expected dump. DumpSchemaFile
 * walks the top-level messages and then the top-level enums. dumpMessage recurses into nested
 * messages and enums with two more spaces of indent, and every line goes into one shared
 * ostringstream in the order it is visited.
 */
#include "SchemaDump.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

namespace {

// Escapes only double quotes and backslashes, so a"b becomes "a\"b".
std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Messages and enums print their fully qualified name; scalars print the protobuf type name, such
// as int32 or string.
std::string typeName(const FieldDescriptor* f) {
    switch (f->type()) {
        case FieldDescriptor::TYPE_MESSAGE:
            return f->message_type()->full_name();
        case FieldDescriptor::TYPE_ENUM:
            return f->enum_type()->full_name();
        default:
            return f->type_name();
    }
}

// %g keeps at most six significant digits, so a default of 1.5 prints as 1.5 and 0.1234567 as
// 0.123457. Enum defaults print the value's name, and strings print quoted.
std::string defaultText(const FieldDescriptor* f) {
    char buf[64];
    switch (f->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32:
            return std::to_string(f->default_value_int32());
        case FieldDescriptor::CPPTYPE_INT64:
            return std::to_string(f->default_value_int64());
        case FieldDescriptor::CPPTYPE_UINT32:
            return std::to_string(f->default_value_uint32());
        case FieldDescriptor::CPPTYPE_UINT64:
            return std::to_string(f->default_value_uint64());
        case FieldDescriptor::CPPTYPE_FLOAT:
            snprintf(buf, sizeof buf, "%g", f->default_value_float());
            return buf;
        case FieldDescriptor::CPPTYPE_DOUBLE:
            snprintf(buf, sizeof buf, "%g", f->default_value_double());
            return buf;
        case FieldDescriptor::CPPTYPE_BOOL:
            return f->default_value_bool() ? "true" : "false";
        case FieldDescriptor::CPPTYPE_ENUM:
            return f->default_value_enum()->name();
        case FieldDescriptor::CPPTYPE_STRING:
            return quote(f->default_value_string());
        default:
            return "?";
    }
}

// Required is tested first, and any field that is neither required nor repeated reads as optional.
const char* labelName(const FieldDescriptor* f) {
    if (f->is_required()) return "required";
    if (f->is_repeated()) return "repeated";
    return "optional";
}

void dumpEnum(const EnumDescriptor* e, const std::string& indent, std::ostringstream& out) {
    out << indent << "enum " << e->full_name();
    if (e->options().deprecated()) out << " deprecated";
    out << "\n";
    for (int i = 0; i < e->value_count(); ++i) {
        const auto* v = e->value(i);
        out << indent << "  value " << v->name() << " = " << v->number();
        if (v->options().deprecated()) out << " deprecated";
        out << "\n";
    }
    // Enum reserved ranges already have an inclusive end, so it is printed as is.
    for (int i = 0; i < e->reserved_range_count(); ++i) {
        const auto* r = e->reserved_range(i);
        out << indent << "  reserved " << r->start << " to " << r->end << "\n";
    }
    for (int i = 0; i < e->reserved_name_count(); ++i) {
        out << indent << "  reserved " << quote(e->reserved_name(i)) << "\n";
    }
}

void dumpMessage(const Descriptor* d, const std::string& indent, std::ostringstream& out) {
    out << indent << "message " << d->full_name();
    if (d->options().deprecated()) out << " deprecated";
    out << "\n";
    std::vector<const FieldDescriptor*> fields;
    for (int i = 0; i < d->field_count(); ++i) fields.push_back(d->field(i));
    // Fields are ordered by number rather than by declaration, so moving a field within the schema
    // leaves the dump unchanged, while renumbering it changes the dump.
    std::sort(fields.begin(), fields.end(),
              [](const FieldDescriptor* a, const FieldDescriptor* b) { return a->number() < b->number(); });
    for (const auto* f : fields) {
        out << indent << "  field " << f->number() << " " << labelName(f) << " " << typeName(f) << " "
            << f->name();
        if (f->has_default_value()) out << " default=" << defaultText(f);
        if (f->is_packed()) out << " packed";
        if (f->options().deprecated()) out << " deprecated";
        out << "\n";
    }
    for (int i = 0; i < d->nested_type_count(); ++i) dumpMessage(d->nested_type(i), indent + "  ", out);
    for (int i = 0; i < d->enum_type_count(); ++i) dumpEnum(d->enum_type(i), indent + "  ", out);
    // Message reserved ranges store an exclusive end. Subtracting one keeps the dump inclusive
    // like the enum ranges, so a range stored as 5..10 prints as reserved 5 to 9.
    for (int i = 0; i < d->reserved_range_count(); ++i) {
        const auto* r = d->reserved_range(i);
        out << indent << "  reserved " << r->start << " to " << (r->end - 1) << "\n";
    }
}

}  // namespace

std::string DumpSchemaFile(const FileDescriptor* file) {
    std::ostringstream out;
    for (int i = 0; i < file->message_type_count(); ++i) dumpMessage(file->message_type(i), "", out);
    for (int i = 0; i < file->enum_type_count(); ++i) dumpEnum(file->enum_type(i), "", out);
    return out.str();
}
