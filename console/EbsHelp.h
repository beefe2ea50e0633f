#pragma once
// The fixed help texts of the EBS-style syntax: the usage of each of its
// commands and the general help, narrow, written as they stand. The
// command line's long-option table points its help column at them
// (arrays, so that the table is constant data).
extern char const szDecryptHelp[];
extern char const szEncryptHelp[];
extern char const szHelpHelp[];
extern char const szSignHelp[];
extern char const szVersionHelp[];
