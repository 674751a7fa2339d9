#!/usr/bin/python3
"""Draws the toolbar icons of the main window (16 and 32 pixels) and the
application icon in the sizes desktops ask for (hicolor/app_<size>.png) as
PNG files."""
from PIL import Image, ImageDraw

GREEN, RED, BLUE, GREY, DARK, AMBER = (30, 150, 60), (200, 40, 40), (40, 90, 190), (150, 150, 150), (50, 50, 50), (220, 150, 20)


def chip(d, s):
    k = s / 16
    d.rectangle([4 * k, 4 * k, 12 * k - 1, 12 * k - 1], fill=DARK)
    for i in range(3):
        y = (5.5 + 2 * i) * k
        d.line([1 * k, y, 4 * k, y], fill=GREY, width=max(1, int(k)))
        d.line([12 * k, y, 15 * k, y], fill=GREY, width=max(1, int(k)))


def cross(d, s, box, color=RED):
    k = s / 16
    x0, y0, x1, y1 = [v * k for v in box]
    w = max(2, int(1.6 * k))
    d.line([x0, y0, x1, y1], fill=color, width=w)
    d.line([x0, y1, x1, y0], fill=color, width=w)


def arrow_down(d, s, x, y0, y1, color=BLUE):
    k = s / 16
    w = max(2, int(1.6 * k))
    d.line([x * k, y0 * k, x * k, y1 * k], fill=color, width=w)
    d.polygon([((x - 3) * k, (y1 - 2) * k), ((x + 3) * k, (y1 - 2) * k), (x * k, (y1 + 1.5) * k)], fill=color)


def arrow_up(d, s, x, y0, y1, color=BLUE):
    k = s / 16
    w = max(2, int(1.6 * k))
    d.line([x * k, y0 * k, x * k, y1 * k], fill=color, width=w)
    d.polygon([((x - 3) * k, (y1 + 2) * k), ((x + 3) * k, (y1 + 2) * k), (x * k, (y1 - 1.5) * k)], fill=color)


def plug(d, s, color, closed):
    k = s / 16
    # Cable and connector body; two pins in the socket when closed.
    d.rectangle([1 * k, 6 * k, 6 * k, 10 * k - 1], fill=color)
    d.line([0, 8 * k, 1 * k, 8 * k], fill=DARK, width=max(1, int(k)))
    d.line([6 * k, 6.5 * k, 9 * k if closed else 7.5 * k, 6.5 * k], fill=DARK, width=max(1, int(k)))
    d.line([6 * k, 9 * k, 9 * k if closed else 7.5 * k, 9 * k], fill=DARK, width=max(1, int(k)))
    d.rectangle([10 * k if closed else 11 * k, 4 * k, 15 * k - 1, 12 * k - 1], fill=GREY, outline=DARK)


def transmit(d, s):
    k = s / 16
    d.rectangle([2 * k, 1 * k, 10 * k, 15 * k - 1], fill=(255, 255, 255), outline=DARK)
    for y in (4, 6, 8, 10):
        d.line([4 * k, y * k, 8 * k, y * k], fill=GREY, width=max(1, int(k / 1.5)))
    w = max(2, int(1.6 * k))
    d.line([8 * k, 12 * k, 13 * k, 12 * k], fill=GREEN, width=w)
    d.polygon([(12 * k, 9 * k), (12 * k, 15 * k), (15.5 * k, 12 * k)], fill=GREEN)


def upload(d, s):
    k = s / 16
    d.rectangle([1 * k, 2 * k, 15 * k - 1, 11 * k - 1], fill=(200, 220, 250), outline=DARK)
    d.rectangle([6 * k, 11 * k, 10 * k - 1, 13 * k - 1], fill=DARK)
    d.rectangle([4 * k, 13 * k, 12 * k - 1, 14 * k - 1], fill=DARK)
    arrow_up(d, s, 8, 9.5, 4.5, BLUE)


ICONS = {
    "port_open": lambda d, s: plug(d, s, GREEN, True),
    "port_close": lambda d, s: plug(d, s, RED, False),
    "transmit": transmit,
    "upload": upload,
    "flash_erase": lambda d, s: (chip(d, s), cross(d, s, (5, 5, 11, 11))),
    "flash_load": lambda d, s: (chip(d, s), arrow_down(d, s, 8, 1, 9, AMBER)),
    "flash_erase_load": lambda d, s: (chip(d, s), cross(d, s, (4.5, 8, 8.5, 12)),
                                      arrow_down(d, s, 10, 1, 8, AMBER)),
    "app": lambda d, s: (d.rectangle([1 * s / 16, 2 * s / 16, 15 * s / 16, 14 * s / 16], fill=DARK),
                         d.text((3 * s / 16, 4 * s / 16), ">_", fill=(120, 255, 120))),
}

def desktop_icon(s):
    """A terminal screen with a prompt, drawn with lines so it scales."""
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    k = s / 16
    r = max(1, int(1.5 * k))
    d.rounded_rectangle([0.5 * k, 1.5 * k, 15.5 * k - 1, 14.5 * k - 1], radius=r, fill=DARK,
                        outline=GREY, width=max(1, int(0.5 * k)))
    w = max(1, int(1.3 * k))
    green = (120, 255, 120)
    d.line([3 * k, 5 * k, 6 * k, 8 * k, 3 * k, 11 * k], fill=green, width=w, joint="curve")
    d.line([7.5 * k, 11 * k, 12 * k, 11 * k], fill=green, width=w)
    return img


if __name__ == "__main__":
    for size in (16, 22, 24, 32, 48, 64, 128, 256):
        desktop_icon(size).save(f"hicolor/app_{size}.png")
    for name, draw in ICONS.items():
        for size in (16, 32):
            img = Image.new("RGBA", (size, size), (0, 0, 0, 0))
            draw(ImageDraw.Draw(img), size)
            img.save(f"{name}_{size}.png" if size != 16 else f"{name}.png")
