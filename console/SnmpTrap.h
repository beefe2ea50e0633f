#pragma once
// SNMPv2c traps that copy the console's text to a trap receiver: normal
// output as information traps, warnings and errors as warning and error
// traps, and the start and end traps of a run. Traps go only where the
// settings name both a trap host and a community.
#include <string>

#include "foundation/object/QzString.h"

// The private enterprise arc under which the traps and their variables are
// defined: 1.3.6.1.4.1.32473.
constexpr unsigned int kSnmpEnterprise = 32473;

bool snmpTrapInit();
void snmpTrapAppend(unsigned short level, unsigned int messageId, char const* text,
                    unsigned int length = QZ_COUNT_ALL);
void snmpTrapSend(unsigned short level, unsigned int messageId, char const* text);
void snmpTrapSendProcessStart(unsigned short level, unsigned int messageId, char const* text,
                              char const* folder, char const* commandLine);
void snmpTrapSendProcessEnd(unsigned short level, unsigned int messageId, char const* text,
                            unsigned int exitCode);
void snmpTrapRelease();

// The text with every occurrence of the configured trap community replaced
// by "***": the community is a secret in every record and trap.
std::string snmpMaskCommunity(char const* text);

// Appends text (length bytes, QZ_COUNT_ALL: up to the NUL); true when it held
// a line feed. A null text appends nothing.
bool bufferLogOutput(std::string& buffer, char const* text, unsigned int length);
// The trap message made from the collected text: leading line ends skipped,
// backspaces applied, a first character 4 made a hyphen, tabs and line ends
// made blanks, trailing blanks removed. Returns its length (0: none).
unsigned int finalizeLogOutput(std::string& message, std::string const& collected);
