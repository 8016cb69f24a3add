#ifndef TAVRIK_SOURCES_WAKE_EVENT_H_
#define TAVRIK_SOURCES_WAKE_EVENT_H_

// An eventfd that another thread or a signal handler raises to end a wait
// on file descriptors promptly.

class wake_event {
 public:
  wake_event();
  ~wake_event();
  wake_event(const wake_event&) = delete;
  wake_event& operator=(const wake_event&) = delete;

  // False when no eventfd could be made.
  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Raises the event. Async-signal-safe: only write(2) is called.
  void raise() const;

  // True when the event was raised (it stays raised).
  bool raised() const;

 private:
  int fd_ = -1;
};

#endif  // TAVRIK_SOURCES_WAKE_EVENT_H_
