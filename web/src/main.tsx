import { timeoutManager } from '@tanstack/react-query';
import { createRoot } from 'react-dom/client';
import { createQueryClient } from './data';
import { answerModifierKeys } from './modifierKeys';
import { PageRoot } from './PageRoot';
import { visibleTimers } from './visibleTimers';
import './styles.css';

answerModifierKeys(window);
// Before the query client exists, so that every one of its timeouts goes through it.
timeoutManager.setTimeoutProvider(visibleTimers());

const element = document.getElementById('root');
if (element) createRoot(element).render(<PageRoot client={createQueryClient()} />);
