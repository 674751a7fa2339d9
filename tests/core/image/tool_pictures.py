#!/usr/bin/python3
"""Pictures written, and pixels read, by ImageMagick and Pillow.

  tool_pictures.py make OUTDIR
      Writes BMP and PCX files with both tools into OUTDIR and a manifest.txt
      with one line per readable picture:  FILE WIDTH HEIGHT DUMP...
      where each DUMP is a file of WIDTH*HEIGHT*3 bytes (red, green, blue, top
      line first) as one tool reads FILE. Lines "refuse FILE" name files that
      are in a form the reader must refuse.

  tool_pictures.py dump FILE...
      For each FILE writes FILE.pil.rgb and FILE.im.rgb (the same dump) and
      prints "FILE WIDTH HEIGHT" as each tool saw it, or "FILE fail TOOL".
"""
import os
import random
import struct
import subprocess
import sys

from PIL import Image


def pil_dump(path, out):
    with Image.open(path) as im:
        im.load()
        rgb = im.convert("RGB")
        with open(out, "wb") as f:
            f.write(rgb.tobytes())
        return rgb.size


def im_dump(path, out):
    size = subprocess.run(["identify", "-format", "%w %h", path + "[0]"],
                          check=True, capture_output=True, text=True).stdout.split()
    subprocess.run(["convert", path + "[0]", "-depth", "8", "rgb:" + out],
                   check=True, capture_output=True)
    return int(size[0]), int(size[1])


def pattern(w, h, seed):
    rnd = random.Random(seed)
    im = Image.new("RGB", (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = ((x * 255) // max(w - 1, 1), (y * 255) // max(h - 1, 1),
                        rnd.randrange(256))
    return im


def palette_picture(w, h, colours, seed):
    rnd = random.Random(seed)
    im = Image.new("P", (w, h))
    pal = []
    for _ in range(256):
        pal += [rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)]
    im.putpalette(pal)
    px = im.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = (x * 7 + y * 13 + rnd.randrange(3)) % colours
    return im


def top_down(src, dst):
    """Rewrites an uncompressed bottom-up BMP as a top-down one."""
    data = bytearray(open(src, "rb").read())
    off = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    bits = struct.unpack_from("<H", data, 28)[0]
    stride = ((width * bits + 31) // 32) * 4
    rows = [data[off + i * stride: off + (i + 1) * stride] for i in range(height)]
    struct.pack_into("<i", data, 22, -height)
    data[off:off + stride * height] = b"".join(reversed(rows))
    open(dst, "wb").write(data)


def pcx_planar16(im, dst):
    """A 16-colour PCX in four bit planes, the EGA form, run-length coded."""
    w, h = im.size
    bpl = ((w + 15) // 16) * 2
    pal = im.getpalette()[:48]
    head = struct.pack("<BBBBhhhhhh", 10, 5, 1, 1, 0, 0, w - 1, h - 1, 72, 72)
    head += bytes(pal) + b"\0" + bytes([4]) + struct.pack("<HH", bpl, 1)
    head += b"\0" * (128 - len(head))
    px = im.load()
    out = bytearray()
    for y in range(h):
        line = bytearray()
        for p in range(4):
            plane = bytearray(bpl)
            for x in range(w):
                if (px[x, y] >> p) & 1:
                    plane[x >> 3] |= 0x80 >> (x & 7)
            line += plane
        i = 0
        while i < len(line):
            n = 1
            while i + n < len(line) and line[i + n] == line[i] and n < 63:
                n += 1
            if n > 1 or line[i] >= 0xC0:
                out += bytes([0xC0 | n, line[i]])
            else:
                out.append(line[i])
            i += n
    open(dst, "wb").write(head + out)


# Readings of one tool that are known to be wrong for a file the other tool
# reads as it was made; they are not used as references.
MISREADS = {
    ("planar_16.pcx", "pil"): "Pillow's four-plane unpacker mixes the planes",
    ("im_8_raw.pcx", "pil"): "Pillow decodes every PCX as run-length coded",
    ("pil_1.pcx", "im"): "ImageMagick inverts 1-bit PCX files with equal header colours",
}


def convert(args, dst):
    subprocess.run(["convert"] + args + [dst], check=True, capture_output=True)


def make(outdir):
    os.makedirs(outdir, exist_ok=True)
    p = lambda name: os.path.join(outdir, name)
    rgb = pattern(37, 21, 1)
    pal = palette_picture(29, 17, 256, 2)
    pal16 = palette_picture(33, 9, 16, 3)
    rgb.save(p("rgb.png"))
    pal16.save(p("pal16.png"))

    # Pillow
    rgb.convert("1").save(p("pil_1.bmp"))
    pal.save(p("pil_8.bmp"))
    rgb.convert("L").save(p("pil_8_grey.bmp"))
    rgb.save(p("pil_24.bmp"))
    rgb.convert("1").save(p("pil_1.pcx"))
    pal.save(p("pil_8.pcx"))
    rgb.convert("L").save(p("pil_8_grey.pcx"))
    rgb.save(p("pil_24.pcx"))
    data = open(p("pil_8_grey.pcx"), "rb").read()
    open(p("pil_8_nopalette.pcx"), "wb").write(data[:-769])
    pcx_planar16(pal16, p("planar_16.pcx"))

    # ImageMagick: BMP3 has the 40-byte header, BMP the 108- or 124-byte one.
    png = p("rgb.png")
    convert([png, "-monochrome", "-compress", "none"], "BMP3:" + p("im_1.bmp"))
    convert([png, "-monochrome", "-compress", "none"], "BMP:" + p("im_1_v4.bmp"))
    sixteen = [p("pal16.png"), "-colors", "16", "-type", "Palette", "-compress", "none"]
    convert(sixteen, "BMP3:" + p("im_4.bmp"))
    convert(sixteen, "BMP:" + p("im_4_v5.bmp"))
    convert([png, "-colors", "200", "-type", "Palette", "-compress", "none"],
            "BMP3:" + p("im_8.bmp"))
    convert([png, "-colors", "200", "-type", "Palette", "-compress", "none"],
            "BMP:" + p("im_8_v5.bmp"))
    convert([png, "-type", "TrueColor", "-compress", "none"], "BMP3:" + p("im_24.bmp"))
    convert([png, "-type", "TrueColor", "-compress", "none"], "BMP:" + p("im_24_v5.bmp"))
    convert([png, "-colors", "200", "-type", "Palette"], "PCX:" + p("im_8.pcx"))
    convert([png, "-colors", "200", "-type", "Palette", "-compress", "none"],
            "PCX:" + p("im_8_raw.pcx"))
    convert([png, "-type", "TrueColor"], "PCX:" + p("im_24.pcx"))

    for name in ["pil_1.bmp", "pil_8.bmp", "pil_24.bmp", "im_4.bmp", "im_24_v5.bmp"]:
        top_down(p(name), p("topdown_" + name))

    refuse = []
    convert([png, "-colors", "200", "-type", "Palette", "-compress", "RLE"], "BMP3:" + p("im_8_rle.bmp"))
    convert([png, "-type", "TrueColorAlpha", "-alpha", "on"], "BMP:" + p("im_32.bmp"))
    convert([png, "-define", "bmp:subtype=RGB565"], "BMP:" + p("im_16.bmp"))
    refuse += ["im_8_rle.bmp", "im_32.bmp", "im_16.bmp"]

    lines = []
    names = sorted(f for f in os.listdir(outdir)
                   if f.endswith((".bmp", ".pcx")) and f not in refuse)
    for name in names:
        dumps = []
        size = None
        for tool, dumper in (("pil", pil_dump), ("im", im_dump)):
            if (name, tool) in MISREADS:
                continue
            out = p(name + "." + tool + ".rgb")
            try:
                s = dumper(p(name), out)
            except Exception:
                continue
            if size is None:
                size = s
            if s == size:
                dumps.append(os.path.basename(out))
        if name == "planar_16.pcx":
            # Also the picture it was made from.
            pil_dump(p("pal16.png"), p(name + ".source.rgb"))
            dumps.append(name + ".source.rgb")
        if dumps:
            lines.append("%s %d %d %s" % (name, size[0], size[1], " ".join(dumps)))
    for name in refuse:
        lines.append("refuse " + name)
    open(p("manifest.txt"), "w").write("\n".join(lines) + "\n")


def dump(files):
    for path in files:
        for tool, dumper in (("pil", pil_dump), ("im", im_dump)):
            try:
                w, h = dumper(path, path + "." + tool + ".rgb")
                print("%s %s %d %d" % (path, tool, w, h))
            except Exception as e:
                print("%s %s fail %s" % (path, tool, str(e).replace("\n", " ")))


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "make":
        make(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == "dump":
        dump(sys.argv[2:])
    else:
        sys.exit(__doc__)
