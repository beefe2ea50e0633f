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
