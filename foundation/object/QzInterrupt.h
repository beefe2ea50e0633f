#pragma once
// The program's interrupt, for the long loops of the library that have no
// listener to ask: the program registers how to tell that it was asked to
// stop (a signal arrived); without a check nothing interrupts.
using QzInterruptCheck = bool (*)();

// Installs check (null: none) and returns the one it replaces.
QzInterruptCheck qzSetInterruptCheck(QzInterruptCheck check) noexcept;
// True once the program was asked to stop.
bool qzInterrupted() noexcept;
// Throws QzException 4 (aborted) once the program was asked to stop.
void qzThrowIfInterrupted();

// Waits, for as long as it takes, until descriptor has input, its end, a
// hang-up or an error (the read that follows reports the last two). Only
// the program's interrupt ends the wait early, with QzException 4. The
// signal may reach any thread (the library's helper threads block it), so
// the wait looks at the check at least every tenth of a second, and at once
// when the signal interrupts the waiting thread itself.
void qzWaitForInput(int descriptor);
// As qzWaitForInput, until descriptor takes output (a pipe then takes
// PIPE_BUF bytes without blocking), a hang-up or an error.
void qzWaitForOutput(int descriptor);
