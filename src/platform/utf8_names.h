// Archive readers convert entry names to the text encoding of the running
// thread's locale; under the "C" locale a name with any non-ASCII character
// cannot be converted at all and is lost.
#pragma once

namespace zyq::platform {

// While it lives, the calling thread's character encoding is UTF-8 (the
// rest of its locale is left as it was), so names in any script survive.
// Other threads are not affected.
class Utf8NamesScope {
 public:
  Utf8NamesScope();
  ~Utf8NamesScope();
  Utf8NamesScope(const Utf8NamesScope&) = delete;
  Utf8NamesScope& operator=(const Utf8NamesScope&) = delete;

 private:
  void* previous_ = nullptr;  // the thread's locale before
  void* utf8_ = nullptr;      // ours, freed at the end
};

}  // namespace zyq::platform
