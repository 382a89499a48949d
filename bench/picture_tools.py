#!/usr/bin/env python3
"""Measures vulqa-convert against ImageMagick's convert doing the same job.

  picture_tools.py [--quick] [--recordings] CONVERT SAMPLE_PICTURE [RUNS]

(--quick leaves out ImageMagick's GIF, which takes minutes; --recordings
measures only the recordings.)

Makes a 1920 x 1080 photo-like JPEG with ImageMagick, then measures, each the
median of RUNS runs, the runs of the tools doing one job interleaved (ours,
theirs, ours, ...) so that the load of the machine falls on them alike: wall
time, CPU time (user + system of the child, all its threads), peak memory,
and for the photos the quality against the source:
  - vulqa-convert photo.jpg photo.v (plain and --dither)  beside
    convert -resize 320x150! -colors 253 (the same 320 x 150 area the 16:9
    photo takes on the 4:3 screen, the same number of colours)
  - vulqa-convert vulqa.v cycling.gif --seconds 8 (400 frames of 640 x 480)
    beside convert writing the same 400 frames of 640 x 480 with a 20 ms
    delay, from the 400 frames of the cycling at 320 x 200 (as PPM, which
    costs next to nothing to read), each scaled up to 640 x 480; ImageMagick
    takes minutes over it, so its runs are at most 2 (--quick leaves it out).
The load average is printed beside each job.

Before all: the converter's start, the wall time of `vulqa-convert --help`
and of a picture job (the sample to a PNG) beside /bin/true, 21 runs each,
interleaved, and the libraries each loads (the dynamic loader's LD_DEBUG=libs);
BASELINE_CONVERT (an older build's vulqa-convert) runs beside them.

Then the recordings: an 8 s recording (400 frames) as GIF, WebP and MP4, at
640 x 480 and 320 x 200, of the sample and of the photo made into a picture:
size, wall and CPU time; beside gif2webp making the WebP from our GIF (the
same lossless effort) and ffmpeg making the MP4 from our GIF (the same x264
settings, the same stored frames and pixel aspect). The MP4s' PSNR is against
the GIF of their stored frames, the colour of each 2 x 2 block taken as is
("exact chroma") and as a player blends it ("bilinear").

Quality is PSNR (dB, over red, green and blue) and SSIM (of the luma, 7 x 7
windows) of the 320 x 150 result against the photo brought to 320 x 150 by a
Lanczos filter in linear light: the closest picture of the photo that size
can hold.
"""
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

os.environ["LC_ALL"] = "C.UTF-8"
# ImageMagick's own threads are part of what it costs; leave them as a user has them.
WIDTH, HEIGHT = 320, 150


def measure(args, cwd):
    """Wall time in seconds, CPU seconds and peak resident memory in MiB of one run."""
    start = time.perf_counter()
    child = subprocess.Popen(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"failed ({child.returncode}): {' '.join(args)}\n{child.stderr.read().decode()}")
    child.stderr.close()
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def median_of(runs, args, cwd, clean):
    return interleaved([(runs, args, clean)], cwd)[0]


def interleaved(jobs, cwd):
    """Runs each (runs, args, clean) job its number of times, taking turns, one
    run of each in every round; the median wall and CPU time and the highest
    peak of each job, and the load average over the rounds, appended."""
    results = [([], [], []) for _ in jobs]
    loads = []
    for round_ in range(max(runs for runs, _, _ in jobs)):
        for (runs, args, clean), (walls, cpus, peaks) in zip(jobs, results):
            if round_ >= runs:
                continue
            for path in clean:
                if os.path.exists(os.path.join(cwd, path)):
                    os.remove(os.path.join(cwd, path))
            wall, cpu, peak = measure(args, cwd)
            walls.append(wall)
            cpus.append(cpu)
            peaks.append(peak)
        loads.append(os.getloadavg()[0])
    load = statistics.median(loads)
    return [(statistics.median(walls), statistics.median(cpus), max(peaks), load) for walls, cpus, peaks in results]


def raw_rgb(magick, cwd, *args):
    """The image ImageMagick makes of `args` as 8-bit RGB bytes, WIDTH x HEIGHT."""
    data = subprocess.run([magick, *args, "-depth", "8", "rgb:-"], cwd=cwd, check=True,
                          stdout=subprocess.PIPE).stdout
    if len(data) != WIDTH * HEIGHT * 3:
        sys.exit(f"unexpected image size from {' '.join(args)}: {len(data)} bytes")
    return data


def psnr(a, b):
    mse = sum((x - y) ** 2 for x, y in zip(a, b)) / len(a)
    return float("inf") if mse == 0 else 10 * math.log10(255 ** 2 / mse)


def luma(rgb):
    return [0.299 * rgb[i] + 0.587 * rgb[i + 1] + 0.114 * rgb[i + 2] for i in range(0, len(rgb), 3)]


def ssim(a, b, window=7):
    """Mean SSIM of the luma over every window x window square, by summed-area tables."""
    x, y = luma(a), luma(b)
    w, h = WIDTH, HEIGHT

    def table(values):
        t = [0.0] * ((w + 1) * (h + 1))
        for r in range(h):
            run = 0.0
            for c in range(w):
                run += values[r * w + c]
                t[(r + 1) * (w + 1) + c + 1] = t[r * (w + 1) + c + 1] + run
        return t

    tables = [table(v) for v in (x, y, [p * p for p in x], [q * q for q in y], [p * q for p, q in zip(x, y)])]
    n = window * window
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    total, count = 0.0, 0
    for r in range(h - window + 1):
        for c in range(w - window + 1):
            i0, i1 = r * (w + 1), (r + window) * (w + 1)
            s = [t[i1 + c + window] - t[i0 + c + window] - t[i1 + c] + t[i0 + c] for t in tables]
            mx, my = s[0] / n, s[1] / n
            vx = (s[2] - n * mx * mx) / (n - 1)
            vy = (s[3] - n * my * my) / (n - 1)
            cxy = (s[4] - n * mx * my) / (n - 1)
            total += ((2 * mx * my + c1) * (2 * cxy + c2)) / ((mx * mx + my * my + c1) * (vx + vy + c2))
            count += 1
    return total / count


def ffmpeg_psnr(video, reference, flags, cwd):
    """PSNR (dB, RGB average) of an MP4's frames against a GIF's, through ffmpeg."""
    graph = (f"[0]scale=in_color_matrix=bt709:in_range=tv:flags={flags}+accurate_rnd+full_chroma_int,format=rgb24[a];"
             "[1]format=rgb24[b];[a][b]psnr")
    err = subprocess.run(["ffmpeg", "-hide_banner", "-i", video, "-i", reference, "-lavfi", graph, "-f", "null", "-"],
                         cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True).stderr
    for line in err.splitlines():
        if "average:" in line:
            return float(line.split("average:")[1].split()[0])
    return float("nan")


def libraries(args, cwd):
    """How many shared libraries the dynamic loader initialised for one run."""
    err = subprocess.run(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                         env={**os.environ, "LD_DEBUG": "libs"}).stderr
    return sum(1 for line in err.splitlines() if "calling init:" in line)


def start(tool, sample, work):
    jobs = [("/bin/true", ["/bin/true"]), ("vulqa-convert --help", [tool, "--help"]),
            ("vulqa-convert vulqa.v start.png", [tool, "--force", sample, "start.png"])]
    baseline = os.environ.get("BASELINE_CONVERT")
    if baseline:
        jobs += [("before: --help", [baseline, "--help"]),
                 ("before: vulqa.v start.png", [baseline, "--force", sample, "start.png"])]
    measured = interleaved([(21, args, []) for _, args in jobs], work)
    floor = measured[0][0]
    print(f"{'start':36} {'wall ms':>8} {'/true':>7} {'libraries':>9} {'load':>5}")
    for (name, args), (wall, _, _, load) in zip(jobs, measured):
        print(f"{name:36} {1000 * wall:8.1f} {wall / floor:6.2f}x {libraries(args, work):9d} {load:5.1f}")


def recordings(tool, work, runs, pictures):
    print(f"\n{'8 s recording':24} {'maker':44} {'size MB':>8} {'wall s':>7} {'CPU s':>7} {'load':>5} "
          f"{'PSNR exact':>10} {'bilinear':>9}")
    for label, picture in pictures:
        for width, height in ((640, 480), (320, 200)):
            size = f"{width}x{height}"
            stored = "640x400" if (width, height) == (640, 480) else size
            sar = "5/6" if stored != size else "1"
            job = f"{label} {size}"
            # The exact frames the MP4 holds, as a GIF, for its PSNR.
            subprocess.run([tool, "--force", picture, "exact.gif", "--size", stored], cwd=work, check=True)
            subprocess.run([tool, "--force", picture, "ours.gif", "--size", size], cwd=work, check=True)
            makers = [(f"vulqa-convert .{ext}", f"rec.{ext}", [tool, picture, f"rec.{ext}", "--size", size])
                      for ext in ("gif", "webp", "mp4")]
            makers.append(("gif2webp -q 50 -m 4 (from our GIF)", "g2w.webp",
                           ["gif2webp", "-q", "50", "-m", "4", "-mt", "ours.gif", "-o", "g2w.webp"]))
            makers.append(("ffmpeg -crf 10 (from our GIF)", "ff.mp4",
                           ["ffmpeg", "-v", "error", "-y", "-i", "exact.gif", "-vf",
                            f"scale=out_color_matrix=bt709:out_range=tv:flags=area+accurate_rnd,setsar={sar}",
                            "-c:v", "libx264", "-crf", "10", "-preset", "medium", "-pix_fmt", "yuv420p",
                            "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
                            "-movflags", "+faststart", "ff.mp4"]))
            measured = interleaved([(runs, args, [out]) for _, out, args in makers], work)
            rows = [(name, out, wall, cpu, load) for (name, out, _), (wall, cpu, _, load) in zip(makers, measured)]
            for name, out, wall, cpu, load in rows:
                megabytes = os.path.getsize(os.path.join(work, out)) / 1e6
                quality = ""
                if out.endswith(".mp4"):
                    quality = (f"{ffmpeg_psnr(out, 'exact.gif', 'neighbor', work):10.2f} "
                               f"{ffmpeg_psnr(out, 'exact.gif', 'bilinear', work):9.2f}")
                print(f"{job:24} {name:44} {megabytes:8.2f} {wall:7.2f} {cpu:7.2f} {load:5.1f} {quality}")
                job = ""


def main():
    args = sys.argv[1:]
    quick = "--quick" in args
    only_recordings = "--recordings" in args
    args = [a for a in args if a not in ("--quick", "--recordings")]
    if len(args) < 2:
        sys.exit(__doc__)
    tool, sample = os.path.abspath(args[0]), os.path.abspath(args[1])
    runs = int(args[2]) if len(args) > 2 else 5
    magick = shutil.which("convert")
    if magick is None:
        sys.exit("ImageMagick's convert is needed for the comparison")
    work = tempfile.mkdtemp(prefix="vulqa-bench.")
    try:
        # A photo-like test image: fractal clouds, softened, with fine grain.
        subprocess.run([magick, "-size", "1920x1080", "-seed", "7", "plasma:fractal", "-blur", "0x3",
                        "-attenuate", "0.3", "+noise", "Gaussian", "-quality", "90", "photo.jpg"],
                       cwd=work, check=True)
        start(tool, sample, work)
        subprocess.run([tool, sample, "sample.png"], cwd=work, check=True)
        subprocess.run([tool, "photo.jpg", "photo-picture.v"], cwd=work, check=True)
        if only_recordings:
            recordings(tool, work, runs, [("sample", sample), ("photo", "photo-picture.v")])
            return
        reference = raw_rgb(magick, work, "photo.jpg", "-colorspace", "RGB", "-filter", "Lanczos",
                            "-resize", f"{WIDTH}x{HEIGHT}!", "-colorspace", "sRGB")

        def vulqa_quality(picture):
            subprocess.run([tool, "--force", picture, "quality.png"], cwd=work, check=True)
            made = raw_rgb(magick, work, "quality.png", "-crop", f"{WIDTH}x{HEIGHT}+0+25", "+repage")
            return psnr(made, reference), ssim(made, reference)

        def magick_quality(image):
            made = raw_rgb(magick, work, image)
            return psnr(made, reference), ssim(made, reference)

        rows = []
        photo = interleaved([(runs, [tool, "photo.jpg", "photo.v"], ["photo.v"]),
                             (runs, [tool, "--dither", "photo.jpg", "dither.v"], ["dither.v"]),
                             (runs, [magick, "photo.jpg", "-resize", f"{WIDTH}x{HEIGHT}!", "-colors", "253", "im.png"],
                              ["im.png"])], work)
        rows.append(("JPEG 1920x1080 -> picture", "vulqa-convert", *photo[0], *vulqa_quality("photo.v")))
        rows.append(("", "vulqa-convert --dither", *photo[1], *vulqa_quality("dither.v")))
        rows.append(("", "convert -resize 320x150! -colors 253", *photo[2], *magick_quality("im.png")))
        ours_gif = (runs, [tool, sample, "cycling.gif", "--seconds", "8"], ["cycling.gif"])
        if quick:
            gif = interleaved([ours_gif], work)
        else:
            # The same 400 frames for ImageMagick: the cycling at the picture's own size, one PPM a frame.
            frames = os.path.join(work, "frames")
            os.mkdir(frames)
            subprocess.run([tool, sample, "small.gif", "--seconds", "8", "--size", "320x200"], cwd=work, check=True)
            subprocess.run(["ffmpeg", "-v", "error", "-i", "small.gif", "-vsync", "0", "frames/%03d.ppm"],
                           cwd=work, check=True)
            count = len(os.listdir(frames))
            if count != 400:
                sys.exit(f"the cycling at 320 x 200 came to {count} frames, not 400")
            gif = interleaved([ours_gif,
                               (min(runs, 2), [magick, "-delay", "2", "-loop", "0",
                                               *sorted(os.path.join("frames", f) for f in os.listdir(frames)),
                                               "-scale", "640x480!", "im.gif"], ["im.gif"])], work)
        rows.append(("8 s GIF, 400 frames 640x480", "vulqa-convert --seconds 8", *gif[0], None, None))
        if not quick:
            rows.append(("", f"convert the same 400 frames ({min(runs, 2)} runs)", *gif[1], None, None))
        print(f"{'job':28} {'tool':38} {'wall s':>7} {'CPU s':>7} {'peak MiB':>9} {'load':>5} {'PSNR dB':>8} {'SSIM':>7}")
        for job, name, wall, cpu, peak, load, db, structure in rows:
            quality = f"{db:8.2f} {structure:7.4f}" if db is not None else f"{'':8} {'':7}"
            print(f"{job:28} {name:38} {wall:7.3f} {cpu:7.3f} {peak:9.1f} {load:5.1f} {quality}")
        print(f"(medians of {runs} runs, interleaved; load average beside each job, on {os.cpu_count()} cores)")
        recordings(tool, work, runs, [("sample", sample), ("photo", "photo-picture.v")])
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
