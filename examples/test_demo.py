"""Tests of the demo host: its pictures and tables on the drawn scene, the
same chain on a video of that scene, sampling of a recording, the errors it
reports, and the build without the optional libraries.

    test_demo.py --demo DEMO --plain DEMO_PLAIN --lib-dir DIR --work DIR [--ffmpeg FFMPEG]
"""
import argparse
import csv
import os
import shutil
import struct
import subprocess
import sys
import unittest
import zlib

ARGS = None


def run_demo(*args, demo=None, expect=0):
    """Runs the demo host; returns (stdout, stderr) after checking its exit code."""
    result = subprocess.run([demo or ARGS.demo, "--lib-dir", ARGS.lib_dir, *map(str, args)],
                            capture_output=True, text=True, timeout=60)
    if result.returncode != expect:
        raise AssertionError(f"demo_host {' '.join(map(str, args))} exited with "
                             f"{result.returncode}, not {expect}:\n{result.stdout}{result.stderr}")
    return result.stdout, result.stderr


def read_png(path):
    """(width, height, channels, rows of bytes) of an 8-bit gray or RGB PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG file"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    assert depth == 8 and interlace == 0 and colour in (0, 2), (depth, colour, interlace)
    channels = 3 if colour == 2 else 1
    raw, stride = zlib.decompress(idat), width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b, c = prev[i], prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, channels, rows


def read_ppm(path):
    """(width, height, rows of bytes) of a binary PPM without comments."""
    with open(path, "rb") as f:
        magic, width, height, _, pixels = f.read().split(maxsplit=4)
    assert magic == b"P6"
    width, height = int(width), int(height)
    return width, height, [pixels[y * width * 3:(y + 1) * width * 3] for y in range(height)]


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


class DrawnScene(unittest.TestCase):
    """The chain over the built-in scene: report, pictures and tables."""

    @classmethod
    def setUpClass(cls):
        cls.out = os.path.join(ARGS.work, "scene-out")
        cls.scene = os.path.join(ARGS.work, "scene")
        cls.report, _ = run_demo("--out", cls.out)
        run_demo("--write-scene", cls.scene)

    def test_report_names_every_stage(self):
        for stage in ("speaker_detection_handle_frame", "regionCumulativeDistribution",
                      "adapthisteq", "combine_results", "CC_AgeBoundaries", "get_cc_features",
                      "bit for bit: yes", "compute_shape_contexts_CPU", "print_normalized_cc"):
            self.assertIn(stage, self.report)

    def test_frames_stay_colour_and_carry_their_motion_box(self):
        motion = read_csv(os.path.join(self.out, "motion.csv"))
        self.assertEqual([r["sample"] for r in motion], [str(k) for k in range(6)])
        for k in (0, 5):
            width, height, channels, png = read_png(
                os.path.join(self.out, "frames", f"frame_{k:04d}.png"))
            self.assertEqual((width, height, channels), (320, 240, 3))
            _, _, ppm = read_ppm(os.path.join(self.scene, f"scene_{k}.ppm"))
            differing = {(x, y) for y in range(height) for x in range(width)
                         if png[y][3 * x:3 * x + 3] != ppm[y][3 * x:3 * x + 3]}
            if k == 0:
                self.assertEqual(differing, set(), "the first sample has no box")
                continue
            # Only the red outline of the box in motion.csv differs from the drawing.
            box = [int(motion[k][f]) for f in ("min_col", "max_col", "min_row", "max_row")]
            outline = {(x, y) for x in range(box[0], box[1] + 1) for y in (box[2], box[3])}
            outline |= {(x, y) for y in range(box[2], box[3] + 1) for x in (box[0], box[1])}
            self.assertEqual(differing, outline)
            self.assertTrue(all(png[y][3 * x:3 * x + 3] == b"\xff\x28\x28" for x, y in outline))

    def test_contact_sheet_shows_the_stages_in_the_chain_order(self):
        width, height, channels, sheet = read_png(os.path.join(self.out, "contact_sheet.png"))
        self.assertEqual(channels, 3)
        self.assertGreaterEqual(width, 6 * 320)
        # At this frame size the panels are the pictures themselves: find a
        # row through the handwriting and the walker of each stage in the
        # sheet and check that the stages stand left to right in one row.
        places = []
        for name in ("equalised", "binarised", "merged"):
            _, _, gray, rows = read_png(os.path.join(self.out, f"{name}.png"))
            self.assertEqual(gray, 1)
            wanted = bytes(v for v in rows[150] for _ in range(3))
            hits = [(y - 150, sheet[y].find(wanted)) for y in range(height) if wanted in sheet[y]]
            self.assertEqual(len(hits), 1, f"{name} is not in the contact sheet once")
            places.append(hits[0])
        self.assertEqual(len({y for y, _ in places}), 1, "the panels stand in one row")
        self.assertEqual(sorted(x for _, x in places), [x for _, x in places])
        self.assertGreater(places[0][1], 320 * 3, "the frame panel comes first")

    def test_component_table_matches_the_report(self):
        table = read_csv(os.path.join(self.out, "components.csv"))
        board = [r for r in table if r["status"] == "board"]
        self.assertIn(f"{len(table)} labels: {len(board)} kept", self.report)
        self.assertEqual(len(board), 6)
        for r in table:
            self.assertEqual(r["mean_x"] != "", r["status"] == "board", r)
            row = f"{int(r['label']):5d}  {int(r['min_col']):4d}-{r['max_col']:<4}"
            self.assertEqual(row in self.report, r["status"] == "board", row)


class Video(unittest.TestCase):
    """The chain over an H.264 video of the drawn scene, against the frames.

    Tolerance: the video is coded as recordings are, H.264 with 4:2:0 chroma,
    at crf 12. Decoded, 99% of its pixels lie within 11 levels of the drawing,
    but colour edges (where four pixels share one chroma sample) are off by
    up to about 35. A sample counts as changed when a channel moves by more
    than 25, so samples on the walker's outline and on new strokes can flip:
    a box edge may move to the next grid sample (2 pixels; measured: at most
    2) and the count by a few samples in a thousand (measured: under 1%).
    We allow two grid steps for box edges, 3% for counts and 1.5 pixels for
    centres and spreads; the board's components, far from colour edges, must
    come out the same within one pixel and with the same first sample.
    """

    @classmethod
    def setUpClass(cls):
        if not ARGS.ffmpeg:
            raise unittest.SkipTest("no ffmpeg command to encode the test video")
        if "video input: off" in run_demo("--out", os.path.join(ARGS.work, "probe"))[0]:
            raise unittest.SkipTest("demo_host was built without FFmpeg's libraries")
        cls.scene = os.path.join(ARGS.work, "scene")
        run_demo("--write-scene", cls.scene)
        cls.video = os.path.join(ARGS.work, "scene.mp4")
        subprocess.run([ARGS.ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-framerate", "5",
                        "-i", os.path.join(cls.scene, "scene_%d.ppm"), "-c:v", "libx264",
                        "-crf", "12", "-pix_fmt", "yuv420p", cls.video], check=True, timeout=60)
        cls.frames_out = cls.run_frames(range(6))

    @classmethod
    def run_frames(cls, numbers):
        out = os.path.join(ARGS.work, "frames-" + "-".join(map(str, numbers)))
        run_demo("--out", out, *(os.path.join(cls.scene, f"scene_{k}.ppm") for k in numbers))
        return out

    def run_video(self, *sampling):
        out = os.path.join(ARGS.work, "video" + "".join(sampling).replace("-", "_"))
        report, _ = run_demo("--out", out, *sampling, self.video)
        return out, report

    def assert_motion_alike(self, video_out, frames_out):
        video = read_csv(os.path.join(video_out, "motion.csv"))
        frames = read_csv(os.path.join(frames_out, "motion.csv"))
        self.assertEqual(len(video), len(frames))
        for v, f in zip(video[1:], frames[1:]):
            changed = int(f["changed"])
            self.assertLessEqual(abs(int(v["changed"]) - changed), 0.03 * changed, (v, f))
            for field in ("min_col", "max_col", "min_row", "max_row"):
                self.assertLessEqual(abs(int(v[field]) - int(f[field])), 4, (field, v, f))
            for field in ("centre_x", "centre_y", "spread_x", "spread_y"):
                self.assertLessEqual(abs(float(v[field]) - float(f[field])), 1.5, (field, v, f))

    def test_same_motion_and_board_as_the_frames(self):
        out, report = self.run_video("--every", "1")
        self.assertIn("h264", report)
        self.assert_motion_alike(out, self.frames_out)
        video = [r for r in read_csv(os.path.join(out, "components.csv")) if r["status"] == "board"]
        frames = [r for r in read_csv(os.path.join(self.frames_out, "components.csv"))
                  if r["status"] == "board"]
        self.assertEqual(len(video), len(frames))
        for v, f in zip(video, frames):
            for field in ("min_col", "max_col", "min_row", "max_row"):
                self.assertLessEqual(abs(int(v[field]) - int(f[field])), 1, (v, f))
            self.assertEqual(v["first_ink_sample"], f["first_ink_sample"])
            self.assertAlmostEqual(float(v["first_ink_seconds"]),
                                   0.2 * int(v["first_ink_sample"]), places=6)

    def test_decoded_frames_keep_their_colours(self):
        # H.264 is limited range with its matrix in the stream; motion JPEG
        # (yuvj) is full range whatever its frames say.
        mjpeg = os.path.join(ARGS.work, "scene.avi")
        subprocess.run([ARGS.ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-framerate", "5",
                        "-i", os.path.join(self.scene, "scene_%d.ppm"), "-c:v", "mjpeg", "-q:v",
                        "2", "-pix_fmt", "yuvj420p", mjpeg], check=True, timeout=60)
        _, _, ppm = read_ppm(os.path.join(self.scene, "scene_0.ppm"))
        for video in (self.video, mjpeg):
            with self.subTest(video=os.path.basename(video)):
                out = os.path.join(ARGS.work, "colours-" + os.path.basename(video))
                run_demo("--out", out, "--every", "1", video)
                _, _, channels, png = read_png(os.path.join(out, "frames", "frame_0000.png"))
                self.assertEqual(channels, 3)
                # Per channel mean and mean error: a swapped channel order or
                # a wrong colour range moves them by 5 levels and more.
                for c in range(3):
                    decoded = [v for row in png for v in row[c::3]]
                    drawn = [v for row in ppm for v in row[c::3]]
                    self.assertLess(abs(sum(decoded) - sum(drawn)) / len(drawn), 1.0, c)
                    self.assertLess(sum(abs(a - b) for a, b in zip(decoded, drawn)) / len(drawn),
                                    3.0, c)

    def test_jumps_through_a_longer_recording_by_keyframes(self):
        # Each drawn frame held for 2 s at 25 frames per second, a keyframe
        # every 2 s: samples 4 or 5 s apart are reached by jumping to the
        # keyframe before them. The index holds decoding times, which lie
        # before the B-framed stream's own; jumping to those once landed on
        # the keyframe before and repeated for ever.
        video = os.path.join(ARGS.work, "held.mp4")
        subprocess.run([ARGS.ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-framerate",
                        "0.5", "-i", os.path.join(self.scene, "scene_%d.ppm"), "-vf", "fps=25",
                        "-g", "50", "-c:v", "libx264", "-crf", "12", "-pix_fmt", "yuv420p", video],
                       check=True, timeout=60)
        for sampling, seconds, drawn in ((("--interval", "5"), [0, 5, 10], [0, 2, 5]),
                                         (("--count", "3"), [0, 4, 8], [0, 2, 4])):
            with self.subTest(sampling=sampling):
                out = os.path.join(ARGS.work, "held" + sampling[0])
                run_demo("--out", out, *sampling, video)
                motion = read_csv(os.path.join(out, "motion.csv"))
                self.assertEqual([float(r["seconds"]) for r in motion], seconds)
                self.assertEqual([int(r["frame"]) for r in motion], [25 * t for t in seconds])
                self.assert_motion_alike(out, self.run_frames(drawn))

    def test_sampling_rules_pick_the_frames_they_name(self):
        # 6 frames at 5 frames per second: times 0, 0.2, ..., 1.0.
        for sampling, numbers in ((("--every", "2"), [0, 2, 4]), (("--every", "4"), [0, 4]),
                                  (("--interval", "0.4"), [0, 2, 4]),
                                  (("--interval", "0.5"), [0, 3, 5]),
                                  (("--count", "3"), [0, 2, 4]), (("--count", "2"), [0, 3]),
                                  (("--count", "24"), [0, 1, 2, 3, 4, 5])):
            with self.subTest(sampling=sampling):
                out, _ = self.run_video(*sampling)
                motion = read_csv(os.path.join(out, "motion.csv"))
                self.assertEqual([int(r["frame"]) for r in motion], numbers)
                self.assertEqual([round(float(r["seconds"]), 6) for r in motion],
                                 [round(0.2 * k, 6) for k in numbers])
                self.assert_motion_alike(out, self.run_frames(numbers))


class Errors(unittest.TestCase):
    def test_bad_inputs_are_refused_with_a_reason(self):
        scene = os.path.join(ARGS.work, "scene")
        run_demo("--write-scene", scene)
        frame = os.path.join(scene, "scene_0.ppm")
        text = os.path.join(ARGS.work, "notes.txt")
        with open(text, "w") as f:
            f.write("not a video\n")
        out = ("--out", os.path.join(ARGS.work, "errors"))
        for args, code, message in (
                (["missing.mp4"], 1, "cannot open missing.mp4"),
                ([text], 1, "notes.txt: "),
                (["--every", "0", frame], 2, "--every takes a whole number above 0"),
                (["--interval", "x", frame], 2, "--interval takes a number above 0"),
                (["--count", "2.5", frame], 2, "--count takes a whole number"),
                (["--every", "2", "--count", "3", frame], 2, "give one of"),
                (["--every", "2", frame], 2, "sample a recording, not frames"),
                ([frame, text], 2, "give one recording, or PGM/PPM frames only"),
                (["--bogus"], 2, "unknown option --bogus")):
            with self.subTest(args=args):
                _, errors = run_demo(*out, *args, expect=code)
                self.assertIn(message, errors)


class WithoutOptionalLibraries(unittest.TestCase):
    def test_plain_build_writes_pnm_and_says_what_it_lacks(self):
        out = os.path.join(ARGS.work, "plain-out")
        report, _ = run_demo("--out", out, demo=ARGS.plain)
        self.assertIn("video input: off", report)
        self.assertIn("libavformat-dev", report)
        self.assertIn("install libpng-dev", report)
        for name in ("contact_sheet.ppm", "motion.ppm", "equalised.pgm", "labels.ppm",
                     "frames/frame_0005.ppm", "motion.csv", "components.csv"):
            self.assertGreater(os.path.getsize(os.path.join(out, name)), 100, name)
        text = os.path.join(ARGS.work, "notes.txt")
        with open(text, "w") as f:
            f.write("a recording, as far as this build can tell\n")
        _, errors = run_demo("--out", out, text, demo=ARGS.plain, expect=1)
        self.assertIn("built without video input", errors)
        self.assertIn("libavcodec-dev", errors)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--demo", "--plain", "--lib-dir", "--work"):
        parser.add_argument(option, required=True)
    parser.add_argument("--ffmpeg", default="")
    ARGS, rest = parser.parse_known_args()
    if ARGS.ffmpeg.endswith("NOTFOUND"):
        ARGS.ffmpeg = ""
    shutil.rmtree(ARGS.work, ignore_errors=True)
    os.makedirs(ARGS.work)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
