#!/usr/bin/python3
"""Draws the dashboard's images into app/site (icons, logo, background, splash).

The images are committed; run this only to redraw them. Needs Debian's python3-pil
and fonts-dejavu-core.
"""
import math
import os
import random

from PIL import Image, ImageDraw, ImageFilter, ImageFont

BLUE = (0, 73, 165)
WHITE = (255, 255, 255)
SITE = os.path.normpath(os.path.join(os.path.dirname(__file__), '..'))
FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf'
SS = 4  # supersampling factor for smooth edges


def mark(size, badge=True):
    """The mark: three stacked host bars with status lights, on a white disc."""
    s = size * SS
    img = Image.new('RGBA', (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    if badge:
        d.ellipse((0, 0, s - 1, s - 1), fill=WHITE)
        bar_colour, light = BLUE, WHITE
        inset = 0.24
    else:
        bar_colour, light = WHITE, BLUE
        inset = 0.08
    left, right = s * inset, s * (1 - inset)
    top, bottom = s * 0.27, s * 0.73
    if not badge:
        top, bottom = s * 0.12, s * 0.88
    gap = (bottom - top) * 0.12
    h = (bottom - top - 2 * gap) / 3
    for i in range(3):
        y = top + i * (h + gap)
        d.rounded_rectangle((left, y, right, y + h), radius=h * 0.3, fill=bar_colour)
        r = h * 0.16
        for k in range(2):
            cx = left + h * 0.45 + k * r * 3
            cy = y + h / 2
            d.ellipse((cx - r, cy - r, cx + r, cy + r), fill=light)
        d.rounded_rectangle((right - h * 1.6, y + h * 0.42, right - h * 0.45, y + h * 0.58),
                            radius=h * 0.08, fill=light)
    return img.resize((size, size), Image.LANCZOS)


def save_png(img, name):
    img.save(os.path.join(SITE, name), optimize=True)


def icons():
    for n in (16, 32, 64, 128, 256):
        save_png(mark(n), 'icon%d.png' % n)
    # The loading screen and the toolbar show icon.png on the theme colour.
    icon = Image.new('RGBA', (260, 258), (0, 0, 0, 0))
    icon.alpha_composite(mark(250), (5, 4))
    save_png(icon, 'icon.png')
    ico = mark(48)
    ico.save(os.path.join(SITE, 'favicon.ico'), sizes=[(16, 16), (32, 32), (48, 48)])


def shadowed_mark(size):
    canvas = Image.new('RGBA', (size, size), (0, 0, 0, 0))
    inner = int(size * 0.8)
    m = mark(inner)
    alpha = m.split()[3]
    shadow = Image.new('RGBA', m.size, (0, 20, 50, 0))
    shadow.putalpha(alpha.point(lambda a: a * 0.45))
    off = (size - inner) // 2
    canvas.alpha_composite(shadow, (off, off + size // 40))
    canvas = canvas.filter(ImageFilter.GaussianBlur(size / 60))
    canvas.alpha_composite(m, (off, off))
    return canvas


def logo(height, colour=BLUE):
    """Mark followed by the word mark, on a transparent ground."""
    h = height * SS
    font = ImageFont.truetype(FONT, int(h * 0.62))
    word = 'vemmick'
    tw = font.getbbox(word)[2]
    w = h + int(h * 0.25) + tw + int(h * 0.1)
    img = Image.new('RGBA', (w, h), (0, 0, 0, 0))
    badge = mark(height).resize((h, h), Image.LANCZOS)
    if colour != BLUE:
        badge = mark(height, badge=False).resize((h, h), Image.LANCZOS)
    img.alpha_composite(badge, (0, 0))
    d = ImageDraw.Draw(img)
    bbox = font.getbbox(word)
    y = (h - (bbox[3] - bbox[1])) // 2 - bbox[1]
    d.text((h + int(h * 0.25), y), word, font=font, fill=colour)
    return img.resize((w // SS, height), Image.LANCZOS)


def background(w, h):
    """A light, quiet ground: soft diagonal bands over a pale blue-grey gradient."""
    img = Image.new('RGB', (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            t = (x / w * 0.4 + y / h * 0.6)
            px[x, y] = (int(232 - 20 * t), int(238 - 14 * t), int(246 - 6 * t))
    layer = Image.new('RGBA', (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    rnd = random.Random(7)
    for i in range(9):
        cx = rnd.uniform(-0.2, 1.2) * w
        cy = rnd.uniform(-0.2, 1.2) * h
        r = rnd.uniform(0.15, 0.45) * w
        a = rnd.randint(10, 26)
        d.ellipse((cx - r, cy - r, cx + r, cy + r), fill=BLUE + (a,))
    layer = layer.filter(ImageFilter.GaussianBlur(w / 25))
    img = Image.alpha_composite(img.convert('RGBA'), layer)
    lines = Image.new('RGBA', (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(lines)
    for i in range(-h, w, 64):
        d.line((i, h, i + h * math.tan(math.radians(30)), 0), fill=(255, 255, 255, 22), width=2)
    img = Image.alpha_composite(img, lines)
    return img.convert('RGB')


def splash(w, h, tagline):
    img = Image.new('RGBA', (w, h), BLUE + (255,))
    lg = logo(h // 4, colour=WHITE)
    img.alpha_composite(lg, ((w - lg.width) // 2, (h - lg.height) // 2 - h // 16))
    d = ImageDraw.Draw(img)
    font = ImageFont.truetype(FONT.replace('-Bold', ''), h // 16)
    tw = d.textlength(tagline, font=font)
    d.text(((w - tw) / 2, h * 0.68), tagline, font=font, fill=(210, 225, 245))
    return img


def main():
    icons()
    save_png(shadowed_mark(600), 'icon-shadow.png')
    save_png(logo(134), 'logo.png')
    background(1920, 1080).save(os.path.join(SITE, 'UI_Background.jpg'), quality=86,
                                optimize=True, progressive=True)
    save_png(splash(800, 362, 'Virtualization host inventory'), 'Splash.png')
    save_png(splash(800, 362, 'Hosts, hypervisors, sockets'), 'Splash_NEW.png')


if __name__ == '__main__':
    main()
