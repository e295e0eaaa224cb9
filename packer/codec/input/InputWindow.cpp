#include "packer/codec/input/InputWindow.h"

#include <cstring>

namespace piar {

InputWindow::InputWindow(std::size_t history, std::size_t round, std::size_t lookahead)
    : history_(history), round_(round), lookahead_(lookahead), buffer_(history + round + lookahead)
{}

bool InputWindow::next(const Source& source)
{
    // What lies more than the history before the next round goes.
    const std::size_t drop = to_ > history_ ? to_ - history_ : 0;
    std::uint8_t* data = buffer_.get();
    std::memmove(data, data + drop, filled_ - drop);
    origin_ += drop;
    filled_ -= drop;
    from_ = to_ - drop;
    while (!ended_ && filled_ - from_ < round_ + lookahead_) {
        const std::size_t got = source(data + filled_, from_ + round_ + lookahead_ - filled_);
        ended_ = got == 0;
        filled_ += got;
    }
    to_ = ended_ ? filled_ : from_ + round_;
    return to_ > from_;
}

}  // namespace piar
