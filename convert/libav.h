// libavformat, libavcodec and libavutil, loaded the first time an MP4 is
// asked for rather than when the converter starts: linked in, they and the
// hundred-odd libraries they bring cost every run tens of milliseconds
// before main, pictures and GIFs included.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/rational.h>
}

#include <string>

namespace vulqa::convert {

#define VULQA_LIBAV_FUNCTIONS(F)                                                                                   \
  F(av_dict_free) F(av_dict_set) F(av_frame_alloc) F(av_frame_free) F(av_frame_get_buffer)                        \
  F(av_frame_make_writable) F(av_free) F(av_freep) F(av_interleaved_write_frame) F(av_log_set_level) F(av_malloc) \
  F(av_opt_set) F(av_packet_alloc) F(av_packet_free) F(av_packet_rescale_ts) F(av_packet_unref) F(av_reduce)     \
  F(av_strerror) F(av_write_trailer) F(avcodec_alloc_context3) F(avcodec_find_encoder)                            \
  F(avcodec_find_encoder_by_name) F(avcodec_free_context) F(avcodec_open2) F(avcodec_parameters_from_context)     \
  F(avcodec_receive_packet) F(avcodec_send_frame) F(avcodec_version) F(avformat_alloc_output_context2)            \
  F(avformat_free_context) F(avformat_new_stream) F(avformat_version) F(avformat_write_header)                     \
  F(avio_alloc_context) F(avio_context_free) F(avio_flush)

// The functions the MP4 writer calls, from the libraries of the major
// versions the converter was built with.
struct Libav {
#define VULQA_LIBAV_POINTER(name) decltype(&::name) name = nullptr;
  VULQA_LIBAV_FUNCTIONS(VULQA_LIBAV_POINTER)
#undef VULQA_LIBAV_POINTER
};

// The libraries, loaded on the first call; a Failure (kCannotCreate) that
// names the missing library and its Debian package when they cannot be.
const Libav& LoadLibav();

// The libraries' file names, "libavcodec.so.59" and so on, for messages.
std::string LibavFileNames();

}  // namespace vulqa::convert
