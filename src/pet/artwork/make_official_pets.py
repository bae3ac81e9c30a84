#!/usr/bin/env python3
"""Draws the three official pets and writes their media below ui/public/pets/.

Every frame is an SVG drawn here, rasterised with rsvg-convert and encoded with
ffmpeg as VP9 with an alpha channel, so the pets float on the transparent pet window.
Needs the Debian packages librsvg2-bin and ffmpeg. Run from anywhere:

    python3 src/pet/artwork/make_official_pets.py
"""
import math
import pathlib
import shutil
import subprocess
import tempfile

SIZE = 256
FPS = 12
FRAMES = 24  # a two-second loop
STATES = ["idle", "waving", "celebrating", "resting"]
OUT = pathlib.Path(__file__).resolve().parents[3] / "ui" / "public" / "pets"

PETS = {
    "haha": dict(kind="dog", fur="#f0a04b", fur_dark="#d9822b", belly="#fde7c4", eye="#2b1d14",
                 inner_ear="#f7c98f", nose="#3a2619"),
    "facai": dict(kind="cat", fur="#c9ccd3", fur_dark="#9ea3ad", belly="#f4f5f7", eye="#4f9a5c",
                  inner_ear="#f2b8c2", nose="#d9828f"),
    "xiaolong": dict(kind="dino", fur="#7cc56b", fur_dark="#4f9d48", belly="#e3f3b7", eye="#1f2a1c",
                     inner_ear="#f6d36b", nose="#3f7a39"),
}


def lighten(colour, amount):
    """The colour mixed with white; every fill stays opaque so nothing behind shows through."""
    rgb = [int(colour[i:i + 2], 16) for i in (1, 3, 5)]
    return "#" + "".join("%02x" % round(c + (255 - c) * amount) for c in rgb)


def fluffy(cx, cy, r, bumps, depth, phase=0.0):
    """A closed path around a circle whose edge is a row of soft tufts."""
    pts = []
    steps = bumps * 6
    for i in range(steps):
        a = 2 * math.pi * i / steps
        rr = r + depth * abs(math.sin(bumps * a / 2 + phase))
        pts.append((cx + rr * math.cos(a), cy + rr * math.sin(a)))
    d = "M %.1f %.1f " % pts[0]
    for i in range(1, len(pts) + 1):
        x0, y0 = pts[i - 1]
        x1, y1 = pts[i % len(pts)]
        d += "Q %.1f %.1f %.1f %.1f " % (x0, y0, (x0 + x1) / 2, (y0 + y1) / 2)
    return d + "Z"


def eyes(p, cx, cy, closed, blink):
    out = []
    for dx in (-20, 20):
        x = cx + dx
        if closed or blink:
            out.append(f'<path d="M {x-8} {cy} Q {x} {cy+6} {x+8} {cy}" stroke="{p["eye"]}" stroke-width="3.2" '
                       f'fill="none" stroke-linecap="round"/>')
        else:
            out.append(f'<ellipse cx="{x}" cy="{cy}" rx="7.5" ry="9" fill="{p["eye"]}"/>')
            out.append(f'<circle cx="{x+2.5}" cy="{cy-3.5}" r="2.6" fill="#ffffff"/>')
    return "".join(out)


def ears(p, cx, cy, kind):
    if kind == "dino":
        spikes = []
        for i, (dx, h) in enumerate([(-26, 16), (-8, 22), (10, 20), (26, 14)]):
            x = cx + dx
            y = cy - 50 + abs(dx) * 0.25
            spikes.append(f'<path d="M {x-9} {y+8} L {x} {y-h+8} L {x+9} {y+8} Z" fill="{p["inner_ear"]}" '
                          f'stroke="{p["fur_dark"]}" stroke-width="2" stroke-linejoin="round"/>')
        return "".join(spikes)
    out = []
    for side in (-1, 1):
        bx = cx + side * 34
        tip = (cx + side * 46, cy - 66) if kind == "cat" else (cx + side * 40, cy - 62)
        out.append(f'<path d="M {bx-side*18} {cy-34} L {tip[0]} {tip[1]} L {bx+side*10} {cy-22} Z" '
                   f'fill="{p["fur"]}" stroke="{p["fur_dark"]}" stroke-width="2" stroke-linejoin="round"/>')
        out.append(f'<path d="M {bx-side*9} {cy-33} L {tip[0]-side*3} {tip[1]+12} L {bx+side*5} {cy-26} Z" '
                   f'fill="{p["inner_ear"]}"/>')
    return "".join(out)


def face(p, cx, cy, kind, closed, blink, happy):
    out = [eyes(p, cx, cy - 4, closed, blink)]
    if kind == "dino":
        out.append(f'<ellipse cx="{cx-7}" cy="{cy+14}" rx="2.2" ry="1.6" fill="{p["nose"]}"/>')
        out.append(f'<ellipse cx="{cx+7}" cy="{cy+14}" rx="2.2" ry="1.6" fill="{p["nose"]}"/>')
    else:
        out.append(f'<path d="M {cx-6} {cy+10} Q {cx} {cy+6} {cx+6} {cy+10} Q {cx} {cy+17} {cx-6} {cy+10} Z" '
                   f'fill="{p["nose"]}"/>')
    mouth_y = cy + 20
    if happy:
        out.append(f'<path d="M {cx-12} {mouth_y-2} Q {cx} {mouth_y+14} {cx+12} {mouth_y-2} Z" fill="#b5403f"/>')
        out.append(f'<path d="M {cx-6} {mouth_y+4} Q {cx} {mouth_y+12} {cx+6} {mouth_y+4} Z" fill="#f28a8a"/>')
    elif not closed:
        out.append(f'<path d="M {cx-10} {mouth_y} Q {cx-5} {mouth_y+5} {cx} {mouth_y} Q {cx+5} {mouth_y+5} '
                   f'{cx+10} {mouth_y}" stroke="{p["eye"]}" stroke-width="2.4" fill="none" stroke-linecap="round"/>')
    else:
        out.append(f'<path d="M {cx-5} {mouth_y+1} Q {cx} {mouth_y+4} {cx+5} {mouth_y+1}" stroke="{p["eye"]}" '
                   f'stroke-width="2.2" fill="none" stroke-linecap="round"/>')
    for side in (-1, 1):
        out.append(f'<ellipse cx="{cx+side*32}" cy="{cy+12}" rx="8" ry="5" fill="#ff8f8f" opacity="0.35"/>')
    if kind == "cat":
        for side in (-1, 1):
            for dy in (-3, 4):
                x0 = cx + side * 16
                out.append(f'<path d="M {x0} {cy+13} L {x0+side*26} {cy+10+dy*1.6}" stroke="#7d818a" '
                           f'stroke-width="1.4" stroke-linecap="round" opacity="0.8"/>')
    return "".join(out)


def paw(p, x, y, angle, kind):
    colour = p["fur"] if kind != "cat" else p["belly"]
    return (f'<g transform="rotate({angle:.1f} {x} {y})">'
            f'<rect x="{x-9}" y="{y-34}" width="18" height="38" rx="9" fill="{colour}" '
            f'stroke="{p["fur_dark"]}" stroke-width="2"/></g>')


def tail(p, kind, t, wag):
    sway = math.sin(t * 2 * math.pi * (2 if wag else 1)) * (14 if wag else 5)
    if kind == "dog":
        return (f'<path d="{fluffy(176 + sway * 0.3, 150, 22, 8, 6)}" fill="{p["fur_dark"]}"/>'
                f'<path d="{fluffy(178 + sway * 0.3, 146, 16, 8, 5)}" fill="{p["fur"]}"/>')
    if kind == "cat":
        return (f'<path d="M 160 205 Q 205 200 {200 + sway} {150}" stroke="{p["fur_dark"]}" stroke-width="15" '
                f'fill="none" stroke-linecap="round"/>'
                f'<path d="M 160 205 Q 205 200 {200 + sway} {150}" stroke="{p["fur"]}" stroke-width="10" '
                f'fill="none" stroke-linecap="round"/>')
    return (f'<path d="M 150 200 Q 200 215 {222 + sway * 0.6} {188}" stroke="{p["fur_dark"]}" stroke-width="20" '
            f'fill="none" stroke-linecap="round"/>'
            f'<path d="M 150 200 Q 200 215 {222 + sway * 0.6} {188}" stroke="{p["fur"]}" stroke-width="14" '
            f'fill="none" stroke-linecap="round"/>')


def confetti(t):
    out = []
    colours = ["#ff6b6b", "#ffd93d", "#6bcB77", "#4d96ff", "#c77dff"]
    for i in range(10):
        phase = (t + i / 10) % 1.0
        side = 22 if i % 2 == 0 else 196  # beside the pet, never over its face
        x = side + (i * 7) % 30 + 6 * math.sin(2 * math.pi * (phase + i * 0.3))
        y = 20 + phase * 120
        angle = phase * 360 + i * 40
        out.append(f'<rect x="{x:.1f}" y="{y:.1f}" width="7" height="11" rx="1.5" fill="{colours[i % 5]}" '
                   f'opacity="{1 - phase * 0.8:.2f}" transform="rotate({angle:.0f} {x + 3.5:.1f} {y + 5.5:.1f})"/>')
    return "".join(out)


def sleepy(t):
    out = []
    for i in range(2):
        phase = (t + i * 0.5) % 1.0
        x = 186 + phase * 22
        y = 70 - phase * 40
        size = 14 + phase * 8
        out.append(f'<text x="{x:.1f}" y="{y:.1f}" font-family="sans-serif" font-weight="bold" '
                   f'font-size="{size:.1f}" fill="#7a8fb8" opacity="{1 - phase:.2f}">z</text>')
    return "".join(out)


def frame(pet_id, state, i):
    p = PETS[pet_id]
    kind = p["kind"]
    t = i / FRAMES
    wave = math.sin(2 * math.pi * t)
    bob, squash, lean = 0.0, 1.0, 0.0
    left_paw, right_paw = 200.0, 160.0
    closed = blink = happy = False
    extras = ""
    if state == "idle":
        bob = 3 * wave
        squash = 1 + 0.02 * wave
        blink = i in (16, 17)
    elif state == "waving":
        bob = 2 * wave
        right_paw = 35 + 25 * math.sin(4 * math.pi * t)
        happy = True
    elif state == "celebrating":
        jump = abs(math.sin(2 * math.pi * t))
        bob = -22 * jump
        squash = 1 - 0.06 * (1 - jump) if jump < 0.3 else 1.0
        left_paw, right_paw = -35 - 12 * wave, 35 + 12 * wave
        happy = True
        extras = confetti(t)
    else:  # resting
        bob = 4 + 1.5 * wave
        squash = 0.95 + 0.015 * wave
        lean = 6
        closed = True
        extras = sleepy(t)

    body_cx, body_cy = 128, 178
    head_cx, head_cy = 128, 112
    shadow_rx = 70 - (abs(bob) * 0.8 if state == "celebrating" else 0)
    parts = [f'<ellipse cx="128" cy="238" rx="{shadow_rx:.1f}" ry="9" fill="#000000" opacity="0.16"/>']
    parts.append(f'<g transform="translate(0 {bob:.2f}) translate(128 236) scale({2 - squash:.3f} {squash:.3f}) '
                 f'translate(-128 -236) rotate({lean} 128 236)">')
    parts.append(tail(p, kind, t, state in ("waving", "celebrating")))
    if kind == "dog":
        parts.append(f'<path d="{fluffy(body_cx, body_cy, 52, 14, 7)}" fill="url(#fur-{pet_id})" '
                     f'stroke="{p["fur_dark"]}" stroke-width="2"/>')
        parts.append(f'<path d="{fluffy(body_cx, body_cy + 6, 30, 10, 5)}" fill="{p["belly"]}"/>')
    else:
        parts.append(f'<ellipse cx="{body_cx}" cy="{body_cy}" rx="54" ry="50" fill="url(#fur-{pet_id})" '
                     f'stroke="{p["fur_dark"]}" stroke-width="2"/>')
        parts.append(f'<ellipse cx="{body_cx}" cy="{body_cy + 8}" rx="32" ry="34" fill="{p["belly"]}"/>')
    for side in (-1, 1):
        parts.append(f'<ellipse cx="{body_cx + side * 26}" cy="{body_cy + 44}" rx="17" ry="11" fill="{p["fur"]}" '
                     f'stroke="{p["fur_dark"]}" stroke-width="2"/>')
    parts.append(paw(p, body_cx - 40, body_cy - 2, left_paw, kind))
    parts.append(paw(p, body_cx + 40, body_cy - 2, right_paw, kind))
    parts.append(ears(p, head_cx, head_cy, kind))
    if kind == "dog":
        parts.append(f'<path d="{fluffy(head_cx, head_cy, 54, 16, 8, 0.4)}" fill="url(#fur-{pet_id})" '
                     f'stroke="{p["fur_dark"]}" stroke-width="2"/>')
        parts.append(f'<ellipse cx="{head_cx}" cy="{head_cy + 16}" rx="30" ry="22" fill="{p["belly"]}"/>')
    elif kind == "cat":
        parts.append(f'<ellipse cx="{head_cx}" cy="{head_cy}" rx="58" ry="50" fill="url(#fur-{pet_id})" '
                     f'stroke="{p["fur_dark"]}" stroke-width="2"/>')
        parts.append(f'<path d="M {head_cx-10} {head_cy-48} L {head_cx} {head_cy-30} L {head_cx+10} {head_cy-48}" '
                     f'stroke="{p["fur_dark"]}" stroke-width="3" fill="none" opacity="0.6"/>')
        parts.append(f'<ellipse cx="{head_cx}" cy="{head_cy + 18}" rx="26" ry="17" fill="{p["belly"]}"/>')
    else:
        parts.append(f'<ellipse cx="{head_cx}" cy="{head_cy}" rx="56" ry="48" fill="url(#fur-{pet_id})" '
                     f'stroke="{p["fur_dark"]}" stroke-width="2"/>')
        parts.append(f'<ellipse cx="{head_cx}" cy="{head_cy + 18}" rx="34" ry="20" fill="{p["belly"]}"/>')
    parts.append(face(p, head_cx, head_cy, kind, closed, blink, happy))
    parts.append("</g>")
    parts.append(extras)
    defs = (f'<defs><radialGradient id="fur-{pet_id}" cx="0.38" cy="0.32" r="0.75">'
            f'<stop offset="0" stop-color="{lighten(p["fur"], 0.45)}"/>'
            f'<stop offset="0.35" stop-color="{p["fur"]}"/><stop offset="1" stop-color="{p["fur_dark"]}"/>'
            f'</radialGradient></defs>')
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{SIZE}" height="{SIZE}" viewBox="0 0 {SIZE} {SIZE}">'
            f'{defs}{"".join(parts)}</svg>')


def rasterise(svg_text, png_path, work):
    svg_path = work / (png_path.stem + ".svg")
    svg_path.write_text(svg_text, encoding="utf-8")
    subprocess.run(["rsvg-convert", "-w", str(SIZE), "-h", str(SIZE), "-o", str(png_path), str(svg_path)], check=True)


def main():
    for tool in ("rsvg-convert", "ffmpeg"):
        if not shutil.which(tool):
            raise SystemExit(f"{tool} is needed (apt-get install librsvg2-bin ffmpeg)")
    for pet_id in PETS:
        target = OUT / pet_id
        target.mkdir(parents=True, exist_ok=True)
        with tempfile.TemporaryDirectory(prefix="qv-pet-art-") as tmp:
            work = pathlib.Path(tmp)
            rasterise(frame(pet_id, "idle", 0), target / "preview.png", work)
            rasterise(frame(pet_id, "idle", 0), target / "fallback.png", work)
            for state in STATES:
                for i in range(FRAMES):
                    rasterise(frame(pet_id, state, i), work / f"{state}-{i:03d}.png", work)
                subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-framerate", str(FPS),
                                "-i", str(work / f"{state}-%03d.png"), "-c:v", "libvpx-vp9",
                                "-pix_fmt", "yuva420p", "-b:v", "0", "-crf", "36", "-deadline", "good",
                                "-an", "-metadata", "title=", str(target / f"{state}.webm")], check=True)
        print("wrote", target)


if __name__ == "__main__":
    main()
