#!/usr/bin/env python3
"""Writes the official pets' descriptions below ui/public/pets/ from the catalogue the
program carries (src/pet/official_catalog.cpp), so the two never differ:
catalog.json (the whole catalogue), and for each pet pet.json (its pack description)
and source.json (where its pictures come from). Run from anywhere:

    python3 src/pet/artwork/write_pet_manifests.py
"""
import json
import pathlib

ROOT = pathlib.Path(__file__).resolve().parents[3]
SOURCE = ROOT / "src" / "pet" / "official_catalog.cpp"
OUT = ROOT / "ui" / "public" / "pets"


def catalogue_text() -> str:
    code = SOURCE.read_text(encoding="utf-8")
    start = code.index('R"json(') + len('R"json(')
    return code[start:code.index(')json"', start)]


def write(path: pathlib.Path, value) -> None:
    path.write_text(json.dumps(value, ensure_ascii=False, indent=2) + "\n", encoding="utf-8")


def main() -> None:
    text = catalogue_text()
    catalogue = json.loads(text)
    (OUT / "catalog.json").write_text(text + "\n", encoding="utf-8")
    for pet in catalogue["pets"]:
        folder = OUT / pet["id"]
        write(folder / "pet.json", pet)
        write(folder / "source.json", {
            "id": pet["id"],
            "author": "Quorvane",
            "license": pet["license"],
            "madeWith": "src/pet/artwork/make_official_pets.py",
            "files": sorted(p.name for p in folder.iterdir() if p.suffix in (".png", ".webm")),
        })


if __name__ == "__main__":
    main()
