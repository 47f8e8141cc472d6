// Which process a piece of per-process state was made in, without asking
// the kernel: a number that a process made by fork sees changed (a
// pthread_atfork handler moves it on in the child).  State that belongs to
// the process that made it (a connection, a pool of them) keeps the number
// it was made under, and is known as a parent's in a child when the number
// differs; a load costs less than the getpid() system call.
#ifndef MERO_BASE_FORK_GENERATION_H
#define MERO_BASE_FORK_GENERATION_H

namespace merobase {

// This process's number: the same for every thread of the process, another
// in each child made by fork (and in the children of those).
unsigned long ForkGeneration();

}  // namespace merobase

#endif
