// The two records the system's shell reads from a program's file, each in
// a section of its own: the command record (a description and an example
// command line) and the package record (the package's name and its second
// string, a version). Once each per program, at file scope, with string
// literals:
//
//   VYROS_COMMAND("Print a greeting.", "hello world");
//   VYROS_PACKAGE("greetings", "1");
//
// Each is a 4-byte magic, the version 1 (32-bit little-endian), the strings
// with their NULs, and the empty string that ends the list: the literal's
// own NUL. (vyros-run --describe PROG shows them.)
#pragma once

#define VYROS_COMMAND(description, example)                        \
  __attribute__((section(".vyros.cmdmeta"), used,                  \
                 aligned(32))) static const char vyros_cmdmeta[] = \
      "VCMD"                                                       \
      "\x01\0\0\0" description "\0" example "\0"

#define VYROS_PACKAGE(name, version)                                                               \
  __attribute__((section(".vyros.pkgmeta"), used, aligned(4))) static const char vyros_pkgmeta[] = \
      "VPKG"                                                                                       \
      "\x01\0\0\0" name "\0" version "\0"
