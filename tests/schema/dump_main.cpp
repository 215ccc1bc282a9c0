// Prints the descriptor dump of both schema files (used to review the schema).
#include <iostream>

#include "SchemaDump.h"
#include "common.pb.h"
#include "protos.pb.h"

int main() {
    std::cout << DumpSchemaFile(common::PhoneInfo::descriptor()->file());
    std::cout << DumpSchemaFile(ovra::AuthResponse::descriptor()->file());
}
