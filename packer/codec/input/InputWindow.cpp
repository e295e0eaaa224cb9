#include "packer/codec/input/InputWindow.h"

#include <cstring>

namespace piar {

InputWindow::InputWindow(std::size_t history, std::size_t round)
    : history_(history), round_(round), buffer_(history + round)
{}

bool InputWindow::next(const Source& source)
{
    // What lies more than the history before the next round goes.
    const std::size_t drop = to_ > history_ ? to_ - history_ : 0;
    std::uint8_t* data = buffer_.get();
    std::memmove(data, data + drop, to_ - drop);
    origin_ += drop;
    from_ = to_ - drop;
    to_ = from_;
    while (to_ < from_ + round_) {
        const std::size_t got = source(data + to_, from_ + round_ - to_);
        if (got == 0)
            break;
        to_ += got;
    }
    return to_ > from_;
}

}  // namespace piar
