// Soft glows painted once and then only copied: the star field's particles and shooting stars as
// small images, and the large glows of the connect button. A blurred shadow costs the engine a
// blur every time it paints it; a copied image does not.
//
// Blur radii mean what they mean in CSS: a shadow of blur B is a gaussian blur of deviation B / 2,
// which is also what a canvas's shadowBlur of B gives.
import { alpha } from '../theme/colorHelpers';

export interface SpriteCanvas {
  width: number;
  height: number;
  getContext(kind: '2d'): CanvasRenderingContext2D | null;
}

export type MakeCanvas = (width: number, height: number) => SpriteCanvas;

export interface Sprite {
  image: SpriteCanvas;
  // The sprite's size in CSS pixels (the image holds `ratio` device pixels for each).
  width: number;
  height: number;
  // CSS pixels from the image's edge to the shape's centre (particles) or start (stars).
  originX: number;
  originY: number;
}

// Particle sizes share a sprite per quarter pixel; each is drawn scaled to its exact size.
export const SPRITE_SIZE_STEP = 0.25;
// The shooting star's sprite, scaled to each star's length and thickness.
export const STAR_SPRITE = { length: 100, thickness: 2.5 };

// A gaussian blur of B reaches 1.5 B (three deviations) past the shape.
const reach = (blur: number) => Math.ceil(1.5 * blur) + 1;
// Draws the shadow only: the shape itself lies far outside the image.
const FAR = 100000;

export const spriteSize = (size: number) => Math.max(SPRITE_SIZE_STEP, Math.round(size / SPRITE_SIZE_STEP) * SPRITE_SIZE_STEP);

function canvasOf(make: MakeCanvas, width: number, height: number, ratio: number) {
  const image = make(Math.max(1, Math.ceil(width * ratio)), Math.max(1, Math.ceil(height * ratio)));
  const context = image.getContext('2d');
  return { image, context };
}

function circle(context: CanvasRenderingContext2D, x: number, y: number, radius: number) {
  context.beginPath();
  context.arc(x, y, radius, 0, 2 * Math.PI);
}

// A circle's outer shadow as CSS draws a box-shadow "0 0 <blur> <colour>" around a round box: the
// blurred circle, with the circle itself left clear.
function paintRing(context: CanvasRenderingContext2D, centre: number, radius: number, blur: number, colour: string, ratio: number) {
  context.save();
  context.shadowColor = colour;
  context.shadowBlur = blur * ratio;
  context.shadowOffsetX = FAR;
  context.fillStyle = '#000';
  circle(context, centre - FAR, centre, radius);
  context.fill();
  context.restore();
  context.save();
  context.globalCompositeOperation = 'destination-out';
  circle(context, centre, centre, radius);
  context.fill();
  context.restore();
}

// A particle of diameter `size`: a disc in its colour with a glow of twice its size, or without
// glow a 4 px shadow of its colour at half strength.
export function particleSprite(make: MakeCanvas, size: number, glow: boolean, colour: string, ratio: number): Sprite {
  const blur = glow ? 2 * size : 4;
  const side = size + 2 * reach(blur);
  const { image, context } = canvasOf(make, side, side, ratio);
  if (context) {
    const centre = (side * ratio) / 2;
    paintRing(context, centre, (size * ratio) / 2, blur, glow ? colour : alpha(colour, 0.5), ratio);
    context.fillStyle = colour;
    circle(context, centre, centre, (size * ratio) / 2);
    context.fill();
  }
  return { image, width: side, height: side, originX: side / 2, originY: side / 2 };
}

// A shooting star: a bar with corners of radius 1 painted from its colour to transparent.
export function starSprite(make: MakeCanvas, colour: string, ratio: number): Sprite {
  const { length, thickness } = STAR_SPRITE;
  const { image, context } = canvasOf(make, length, thickness, ratio);
  if (context) {
    const gradient = context.createLinearGradient(0, 0, length * ratio, 0);
    gradient.addColorStop(0, colour);
    gradient.addColorStop(1, 'transparent');
    context.fillStyle = gradient;
    context.beginPath();
    context.roundRect(0, 0, length * ratio, thickness * ratio, ratio);
    context.fill();
  }
  return { image, width: length, height: thickness, originX: 0, originY: thickness / 2 };
}

// The glow around a round box of `diameter` (what box-shadow "0 0 <blur> <colour>" draws), on a
// square canvas of ringGlowSide(diameter, blur) CSS pixels centred on the box.
export const ringGlowSide = (diameter: number, blur: number) => diameter + 2 * reach(blur);

export function paintRingGlow(context: CanvasRenderingContext2D, diameter: number, blur: number, colour: string, ratio: number) {
  paintRing(context, (ringGlowSide(diameter, blur) * ratio) / 2, (diameter * ratio) / 2, blur, colour, ratio);
}

// Sprites by what they show, made at their first use and kept: the colours of two themes and the
// quarter-pixel sizes of particles make a few dozen small images.
export class SpriteCache {
  private readonly sprites = new Map<string, Sprite>();

  constructor(private readonly make: MakeCanvas) {}

  get size(): number {
    return this.sprites.size;
  }

  particle(size: number, glow: boolean, colour: string, ratio: number): Sprite {
    const step = spriteSize(size);
    return this.kept(`p|${step}|${glow}|${colour}|${ratio}`, () => particleSprite(this.make, step, glow, colour, ratio));
  }

  star(colour: string, ratio: number): Sprite {
    return this.kept(`s|${colour}|${ratio}`, () => starSprite(this.make, colour, ratio));
  }

  private kept(key: string, paint: () => Sprite): Sprite {
    let sprite = this.sprites.get(key);
    if (!sprite) {
      sprite = paint();
      this.sprites.set(key, sprite);
    }
    return sprite;
  }
}

let pageSprites: SpriteCache | null = null;

// The page's sprites, drawn on canvas elements.
export function sprites(): SpriteCache {
  pageSprites ??= new SpriteCache((width, height) => Object.assign(document.createElement('canvas'), { width, height }));
  return pageSprites;
}
