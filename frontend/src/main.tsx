// The page's entry: the page's own styles in the saved theme's background, the error logging, then
// the App inside the last error boundary.
import { createRoot } from 'react-dom/client';

import App from './app/App';
import { RootErrorBoundary } from './app/RootErrorBoundary';
import { installErrorLogging } from './app/errorLogging';
import css from './app/styles.css?inline';
import { addStyleSheet } from './theme/styleSheet';
import { paintPageBackground, savedScheme, schemeBackground } from './theme/windowBackground';
import './vpn/platformHandlers';
import './vpn';

paintPageBackground(schemeBackground(savedScheme()));
addStyleSheet(css);
installErrorLogging();

createRoot(document.getElementById('root')!).render(
  <RootErrorBoundary>
    <App />
  </RootErrorBoundary>,
);
