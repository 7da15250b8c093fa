// Draws a star field's particles and shooting stars on one canvas, a step at a time: at every
// multiple of FRAME_STEP_MS on the page's clock the canvas is drawn again with each particle where
// the shared timeline puts it and each flying star where its flight has come, all copied from
// sprites made once. Every step is a frame the engine sends, whatever it shows, so flying stars
// move with the particles instead of adding frames of their own.
import { untilNextFrameStep, type Drawing } from './frameLoop';
import type { SpriteCache } from './glowSprites';
import { spriteSize } from './glowSprites';
import { particleAt, starAt, type Particle, type ShootingStar } from './starfield';

export interface StarfieldScene {
  // The canvas's size in CSS pixels and its device pixels per CSS pixel.
  width: number;
  height: number;
  ratio: number;
  particles: Particle[];
  stars: ShootingStar[];
  particleColour: string;
  starColour: string;
}

// Each cycle a star waits its base delay plus up to this long.
const STAR_EXTRA_WAIT_MS = 5000;

export function createStarfieldPainter(
  context: CanvasRenderingContext2D,
  scene: StarfieldScene,
  sprites: SpriteCache,
  random: () => number = Math.random,
): Drawing {
  const { width, height, ratio, particles, particleColour } = scene;
  const particleSprites = particles.map((particle) => sprites.particle(particle.size, particle.glow, particleColour, ratio));
  const starSprite = scene.stars.length > 0 ? sprites.star(scene.starColour, ratio) : null;
  let timelineStart: number | null = null;
  let flights: { star: ShootingStar; start: number }[] = [];

  const drawParticles = (time: number) => {
    particles.forEach((particle, i) => {
      const sprite = particleSprites[i];
      const pose = particleAt(particle, time);
      const scale = (pose.scale * particle.size) / spriteSize(particle.size);
      context.globalAlpha = pose.opacity;
      context.drawImage(sprite.image as CanvasImageSource, pose.x - sprite.originX * scale, pose.y - sprite.originY * scale, sprite.width * scale, sprite.height * scale);
    });
  };

  const drawStars = (now: number) => {
    if (!starSprite) return;
    for (const { star, start } of flights) {
      if (now < start) continue;
      const pose = starAt(star, (now - start) / star.duration);
      context.save();
      context.translate(pose.x, pose.y);
      context.rotate((star.angle * Math.PI) / 180);
      context.globalAlpha = pose.opacity;
      context.drawImage(starSprite.image as CanvasImageSource, 0, -star.thickness / 2, pose.length, star.thickness);
      context.restore();
    }
  };

  return (now) => {
    if (timelineStart === null) {
      timelineStart = now;
      flights = scene.stars.map((star) => ({ star, start: now + star.delay + random() * STAR_EXTRA_WAIT_MS }));
    }
    // A flight over (or missed while the page was hidden) starts the star's next cycle.
    for (const flight of flights) {
      if (now >= flight.start + flight.star.duration) flight.start = now + flight.star.delay + random() * STAR_EXTRA_WAIT_MS;
    }
    context.save();
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, width, height);
    drawParticles(now - timelineStart);
    drawStars(now);
    context.restore();
    return untilNextFrameStep(now);
  };
}
