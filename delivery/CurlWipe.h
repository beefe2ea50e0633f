#pragma once
// libcurl, started once per process with an allocator that wipes every
// block it gives back. libcurl keeps its own copies of the login, builds the
// AUTH lines in its own memory and sends them from its own buffer, and frees
// all of that without wiping it; through this allocator no block leaves
// libcurl with a password in it.

// Starts libcurl the first time; whether it is started.
bool curlStartWiped() noexcept;
