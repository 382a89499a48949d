#!/usr/bin/env python3
"""Times vulqa-convert against ImageMagick's convert doing the nearest job.

  picture_tools.py CONVERT SAMPLE_PICTURE [RUNS]

Makes a 1920 x 1080 photo-like JPEG with ImageMagick, then measures, each the
median of RUNS runs with its peak memory:
  - vulqa-convert photo.jpg photo.v   beside  convert -resize 320x200 -colors 253
  - vulqa-convert vulqa.v cycling.gif --seconds 8 (400 frames of 640 x 480)
    beside convert writing 400 frames of 640 x 480 with a 20 ms delay.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def measure(args, cwd):
    """Wall time in seconds and peak resident memory in MiB of one run."""
    start = time.perf_counter()
    child = subprocess.Popen(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"failed ({child.returncode}): {' '.join(args)}\n{child.stderr.read().decode()}")
    return elapsed, usage.ru_maxrss / 1024


def median_of(runs, args, cwd, clean):
    times, peaks = [], []
    for _ in range(runs):
        for path in clean:
            if os.path.exists(os.path.join(cwd, path)):
                os.remove(os.path.join(cwd, path))
        t, m = measure(args, cwd)
        times.append(t)
        peaks.append(m)
    return statistics.median(times), max(peaks)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    tool, sample = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    magick = shutil.which("convert")
    if magick is None:
        sys.exit("ImageMagick's convert is needed for the comparison")
    work = tempfile.mkdtemp(prefix="vulqa-bench.")
    try:
        # A photo-like test image: fractal clouds, softened, with fine grain.
        subprocess.run([magick, "-size", "1920x1080", "-seed", "7", "plasma:fractal", "-blur", "0x3",
                        "-attenuate", "0.3", "+noise", "Gaussian", "-quality", "90", "photo.jpg"],
                       cwd=work, check=True)
        subprocess.run([tool, sample, "sample.png"], cwd=work, check=True)
        rows = []
        rows.append(("JPEG 1920x1080 -> picture", "vulqa-convert",
                     *median_of(runs, [tool, "photo.jpg", "photo.v"], work, ["photo.v"])))
        rows.append(("", "convert -resize 320x200 -colors 253",
                     *median_of(runs, [magick, "photo.jpg", "-resize", "320x200", "-colors", "253", "im.png"],
                                work, ["im.png"])))
        rows.append(("8 s GIF, 400 frames 640x480", "vulqa-convert --seconds 8",
                     *median_of(runs, [tool, sample, "cycling.gif", "--seconds", "8"], work, ["cycling.gif"])))
        # ImageMagick takes minutes over this one: one run is enough to compare.
        rows.append(("", "convert 400 frames -delay 2 (1 run)",
                     *median_of(1, [magick, "-delay", "2", "-loop", "0", "sample.png", "-scale", "640x480!",
                                       "-duplicate", "399", "im.gif"], work, ["im.gif"])))
        print(f"{'job':30} {'tool':38} {'median s':>9} {'peak MiB':>9}")
        for job, name, seconds, peak in rows:
            print(f"{job:30} {name:38} {seconds:9.3f} {peak:9.1f}")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
