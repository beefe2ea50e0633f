// The help texts of the EBS-style syntax.
#include "console/EbsHelp.h"

// Adjacent literals join into one string, so each piece needs its own line break. The extern
// declaration in the header gives this const array external linkage; without it the name would be
// local to this file.
char const szDecryptHelp[] =
    "Usage: ebs --decrypt [--passphrase <passphrase>] [--preserve-name]\n"
    "[--signed-by <keyid>] [--authenticate] [--force] [--overwrite]\n"
    "[--text] [--output <file>] [filename [...]]\n";

char const szEncryptHelp[] =
    "Usage: ebs --encrypt --conventional  | --user <user> [...]\n"
    "[--conventional-passphrase <passphrase>] [--sign [--sign-with <userid>]\n"
    "[--passphrase <passphrase>]] [--text] [--wipe] [--armor]\n"
    "[--force] [--overwrite] [--output <filename>] [file ...]\n";

// Four of the commands listed here have a usage text of their own in this file; --help has none
// besides this one.
char const szHelpHelp[] =
    "Help for basic commands.\n"
    "Use \"--help\" with the following commands for individual usage.\n"
    "\n"
    "--decrypt        Decrypt a previously encrypted OpenPGP file\n"
    "--encrypt        Create an encrypted OpenPGP file\n"
    "--help           Display command help\n"
    "--sign           Create a cryptographic signature on input data\n"
    "--version        Display program version information\n";

char const szSignHelp[] =
    "Usage: ebs --sign [--sign-with] [--passphrase <phrase>] \n"
    "[--output <file>] [--armor] [--force] [--text] filename ...\n";

char const szVersionHelp[] = "Usage: ebs --version\n";
