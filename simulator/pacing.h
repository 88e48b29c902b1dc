#pragma once

// How fast the simulated devices talk. Bytes leave a device at the baud rate of
// its serial line (8N1: ten bit times per byte) and incoming bytes are taken as
// received only once they have crossed the line at that rate. An answer starts no
// earlier than latencyMs after the byte that completed the request has arrived,
// like a USB serial adapter that holds back what it received until its latency
// timer runs out (1 ms or the factory setting of 16 ms).
struct Pacing {
    int baudRate = 115200; // 0: bytes are delivered at once
    int latencyMs = 1;

    // For fast tests: no line time, no latency.
    static Pacing unpaced() { return Pacing { 0, 0 }; }

    // Time one byte occupies the line, in nanoseconds (0 when unpaced).
    long long byteNanoseconds() const { return baudRate > 0 ? 10LL * 1000000000LL / baudRate : 0; }
};
