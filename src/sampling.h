// One step of Gillespie's direct method for two reaction channels with
// fixed propensities: the waiting time until the next event and which
// reaction it is. Both draws come from the standard library's rand().
#ifndef SAMPLING_H
#define SAMPLING_H

constexpr int a1 = 25;     // propensity of reaction 1
constexpr int a2 = 5;      // propensity of reaction 2
constexpr int a = a1 + a2; // total propensity

// Waiting time for the remainder k = rand() mod 10000. A remainder of 0
// stands for 10000, so that r lies in (0, 1] and the time is finite.
double waiting_time(int k);

// Reaction for the draw n = rand() mod 6: 0 to 4 give 1, 5 gives 2.
int reaction(int n);

// Each consumes exactly one value of rand().
double sample_waiting_time();
int sample_reaction();

#endif
