// SPDX-License-Identifier: Apache-2.0
// Every fixed line of the codec subsystem (the payload reader, the decode
// dispatch, the file sink, the LZMA adapter and encoder), in one place. "%m" is the system's text for
// the current errno; "%p" shows a descriptor the way the LZMA adapter
// always has.
#pragma once

inline constexpr char CODEC_MSG_SEEK_COPY_FAILED[] = "failed to seek copy file,%m\n";
inline constexpr char CODEC_MSG_MALLOC_FAILED[] = "failed to malloc,%d\n";
inline constexpr char CODEC_MSG_READ_COPY_FAILED[] = "failed to read copy file,%m\n";
inline constexpr char CODEC_MSG_WRITE_COPY_FAILED[] = "failed to write copy file,%m\n";
inline constexpr char CODEC_MSG_COPY_FAILED[] = "failed to copy file,%m\n";
inline constexpr char CODEC_MSG_INVALID_CYPHER[] = "invalid cypher type,%d\n";
inline constexpr char CODEC_MSG_STREAM_WRITE_FAILED[] = "FileOutStream_Write() failed\n";
inline constexpr char CODEC_MSG_DECODE_WRITE_FAILED[] = "decode write,but failed,skip\n";
inline constexpr char CODEC_MSG_NO_END_MARK[] = "decode EOF,but finished without mark!\n";
inline constexpr char CODEC_MSG_INVALID_INPUT[] = "invalid input fd,%m,%p\n";
inline constexpr char CODEC_MSG_SEEK_AT_FAILED[] = "failed to seek at %d,%m\n";
inline constexpr char CODEC_MSG_LZMA_DECODE_FAILED[] = "failed to Decode file,%m,%p,%d\n";
inline constexpr char CODEC_MSG_DECODED_TOO_LARGE[] = "decoded size too large,%llu\n";
inline constexpr char CODEC_MSG_WRITE_CYPHER1_FAILED[] = "failed to write cypher1_decode file,%m\n";
inline constexpr char CODEC_MSG_CYPHER1_FAILED[] = "failed to decode by cypher1!\n";
inline constexpr char CODEC_MSG_BAD_DECODE_SIZE[] = "bad decode size,%d!=%d!\n";
inline constexpr char CODEC_MSG_READ_LZMA_INPUT_FAILED[] = "failed to read lzma input,%m\n";
inline constexpr char CODEC_MSG_WRITE_LZMA_OUTPUT_FAILED[] = "failed to write lzma output,%m\n";
inline constexpr char CODEC_MSG_ENCODER_FAILED[] = "failed to create lzma encoder\n";
inline constexpr char CODEC_MSG_INVALID_LZMA_OPTIONS[] = "invalid lzma options,%d\n";
inline constexpr char CODEC_MSG_ENCODE_FAILED[] = "failed to encode lzma,%d\n";
inline constexpr char CODEC_MSG_LZMA_INPUT_SHORT[] = "lzma input ended early,%llu<%llu\n";
// An open-size stream that decodes to more than its partition can take.
inline constexpr char CODEC_MSG_PAST_OUTPUT_LIMIT[] = "LZMA stream decodes to more than the %llu bytes that can be written\n";
