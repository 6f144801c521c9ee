#!/usr/bin/env python3
"""Makes the catalogue seed files shipped in app/assets (and larger sets for benchmarks).

    gen_catalog.py OUT_DIR [--products N] [--seed S]

Writes normalized_parent_categories.ndjson, normalized_subcategories.ndjson,
normalized_brands.ndjson and normalized_products.ndjson. The output is deterministic for a
given seed, so regenerating the shipped files changes nothing.
"""
import argparse
import json
import os
import random
import unicodedata

PARENTS = {
    "Boissons": ["Café", "Thé & Infusions", "Jus de fruits", "Eaux minérales", "Sodas"],
    "Épicerie salée": ["Pâtes", "Riz & Céréales", "Conserves", "Sauces", "Épices"],
    "Épicerie sucrée": ["Biscuits", "Chocolat", "Confitures", "Céréales du matin", "Bonbons"],
    "Produits frais": ["Fromages", "Yaourts", "Crèmerie", "Charcuterie", "Œufs"],
    "Boulangerie": ["Pains", "Viennoiseries", "Pâtisseries", "Brioches", "Galettes"],
    "Fruits & Légumes": ["Fruits", "Légumes", "Herbes fraîches", "Fruits secs", "Salades"],
    "Hygiène": ["Savons", "Shampooings", "Dentifrices", "Déodorants", "Rasage"],
    "Entretien": ["Lessive", "Vaisselle", "Nettoyants", "Papier", "Sacs poubelle"],
    "Bébé": ["Couches", "Laits infantiles", "Petits pots", "Soins bébé", "Biberons"],
    "Animalerie": ["Chiens", "Chats", "Oiseaux", "Rongeurs", "Accessoires"],
}

# Words the product names are made of, per subcategory (falls back to the subcategory name).
NOUNS = {
    "Café": ["Café Crème", "Espresso", "Café moulu", "Café en grains", "Capsules café", "Café décaféiné"],
    "Thé & Infusions": ["Thé vert", "Thé noir", "Infusion verveine", "Tisane camomille", "Rooibos"],
    "Fromages": ["Comté", "Brie", "Camembert", "Roquefort", "Chèvre frais", "Emmental"],
    "Pains": ["Baguette", "Pain complet", "Pain de mie", "Pain aux céréales", "Fougasse"],
    "Chocolat": ["Chocolat noir", "Chocolat au lait", "Pralinés", "Truffes", "Chocolat blanc"],
}
ADJ = ["bio", "classique", "intense", "doux", "léger", "fraîcheur", "extra", "maison",
       "gourmand", "équitable", "du terroir", "prémium", "nature", "fumé", "épicé"]
SIZES = ["100 g", "250 g", "500 g", "1 kg", "33 cl", "50 cl", "1 L", "1,5 L", "x6", "x12"]
BRAND_A = ["Maison", "Les Délices", "Ferme", "Côte", "Moulin", "Jardin", "Château", "Atelier",
           "Verger", "Saveurs", "Domaine", "Brasserie", "Fromagerie", "Épicerie", "Pâtisserie",
           "Laiterie", "Rivière", "Montagne", "Prairie", "Forêt"]
BRAND_B = ["Dupré", "Lefèvre", "Bérénice", "Noël", "Élodie", "Garçon", "Müller", "Søren", "Ångström",
           "Ibáñez", "Ortiz", "Renée", "Zoë", "Chloé", "Anaïs", "Hélène", "Gaël", "Françoise",
           "Jérôme", "Loïc"]

STAMP = "2024-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.000Z"


def fold(text):
    """Lower case without diacritics: the form the product search indexes."""
    decomposed = unicodedata.normalize("NFKD", text.replace("Œ", "Oe").replace("œ", "oe"))
    return "".join(c for c in decomposed if not unicodedata.combining(c)).lower()


def slugify(text):
    out, dash = [], False
    for c in fold(text):
        if c.isascii() and c.isalnum():
            out.append(c)
            dash = False
        elif not dash and out:
            out.append("-")
            dash = True
    return "".join(out).strip("-")


def stamp(rng):
    return STAMP.format(rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 23),
                        rng.randint(0, 59), rng.randint(0, 59))


def unique_slug(base, seen):
    slug, n = base, 2
    while slug in seen:
        slug = f"{base}-{n}"
        n += 1
    seen.add(slug)
    return slug


def write(path, records):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        for r in records:
            f.write(json.dumps(r, ensure_ascii=False, separators=(",", ":")) + "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out_dir")
    ap.add_argument("--products", type=int, default=2000)
    ap.add_argument("--brands", type=int, default=200)
    ap.add_argument("--seed", type=int, default=41)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    os.makedirs(args.out_dir, exist_ok=True)

    parents, subs, seen = [], [], set()
    for pi, (pname, subnames) in enumerate(PARENTS.items(), 1):
        pid = f"pc-{pi:03d}"
        parents.append({"id": pid, "name": pname, "slug": unique_slug(slugify(pname), seen),
                        "last_updated_at": stamp(rng)})
        for sname in subnames:
            subs.append({"id": f"sc-{len(subs) + 1:03d}", "parent_category_id": pid, "name": sname,
                         "slug": unique_slug(slugify(sname), seen), "last_updated_at": stamp(rng)})

    brands, seen = [], set()
    for bi in range(args.brands):
        name = f"{BRAND_A[bi % len(BRAND_A)]} {BRAND_B[(bi // len(BRAND_A)) % len(BRAND_B)]}"
        if bi >= len(BRAND_A) * len(BRAND_B):
            name += f" {bi}"
        brands.append({"id": f"br-{bi + 1:04d}", "name": name,
                       "slug": unique_slug(slugify(name), seen), "last_updated_at": stamp(rng)})

    products, seen = [], set()
    for n in range(args.products):
        sub = subs[n % len(subs)]
        brand = brands[rng.randrange(len(brands))]
        nouns = NOUNS.get(sub["name"], [sub["name"]])
        noun = nouns[(n // len(subs)) % len(nouns)]
        name = f"{noun} {rng.choice(ADJ)} {rng.choice(SIZES)}" if n else "Café Crème"
        parent = parents[int(sub["parent_category_id"][3:]) - 1]
        tags = sorted({sub["slug"], parent["slug"]}
                      | {t for t in ("bio", "équitable", "prémium") if t in name})
        products.append({"id": f"pr-{n + 1:06d}", "brand_id": brand["id"], "subcategory_id": sub["id"],
                         "name": name, "normalized_name": fold(name),
                         "slug": unique_slug(slugify(f"{brand['name']} {name}"), seen),
                         "tags": tags, "last_updated_at": stamp(rng)})

    write(os.path.join(args.out_dir, "normalized_parent_categories.ndjson"), parents)
    write(os.path.join(args.out_dir, "normalized_subcategories.ndjson"), subs)
    write(os.path.join(args.out_dir, "normalized_brands.ndjson"), brands)
    write(os.path.join(args.out_dir, "normalized_products.ndjson"), products)


if __name__ == "__main__":
    main()
